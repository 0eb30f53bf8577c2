// The mark our programs leave on a PNG file that they wrote knowing it whole
// (isWholePNG): the file's length and CRC-32 in an extended attribute. A program
// of ours reading the file back takes a mark that still describes the bytes it
// read for the check it would otherwise repeat (sips after iconutil); any other
// file (no mark, or bytes changed since) is checked as before.
#pragma once

#include <string>
#include <string_view>

namespace mivora::image {

// Marks the file at `path`, which holds `bytes`, known whole. A file system
// without extended attributes keeps no mark: the file is then checked again.
void markWholePNG(const std::string& path, std::string_view bytes) noexcept;

// Whether `bytes`, just read from `path`, carry the mark of a whole PNG.
bool isMarkedWholePNG(const std::string& path, std::string_view bytes);

} // namespace mivora::image
