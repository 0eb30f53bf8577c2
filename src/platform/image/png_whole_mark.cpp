#include "platform/image/png_whole_mark.h"

#include "platform/extended_attributes.h"

#include <cstdio>
#include <libdeflate.h>

namespace mivora::image {

namespace {

constexpr const char* kAttribute = "mivora.whole-png";
// "<length> <CRC-32 in hexadecimal>": 20 digits, a blank and 8 digits at most.
constexpr size_t kMarkCapacity = 32;

std::string markOf(std::string_view bytes) {
    char text[kMarkCapacity + 1];
    const int length = std::snprintf(text, sizeof text, "%zu %08x", bytes.size(),
                                     static_cast<unsigned>(libdeflate_crc32(0, bytes.data(), bytes.size())));
    return std::string(text, static_cast<size_t>(length));
}

} // namespace

void markWholePNG(const std::string& path, std::string_view bytes) noexcept {
    try {
        platform::writeExtendedAttribute(path, kAttribute, markOf(bytes));
    } catch (...) {
        // Unmarked, the file is checked again where it is read.
    }
}

bool isMarkedWholePNG(const std::string& path, std::string_view bytes) {
    const auto mark = platform::readExtendedAttribute(path, kAttribute, kMarkCapacity);
    return mark && *mark == markOf(bytes);
}

} // namespace mivora::image
