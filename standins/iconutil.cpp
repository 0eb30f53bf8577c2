// Stand-in for the system's iconutil, in the one form this tool uses:
//   iconutil -c iconset <file.icns> [-o <folder>]
// writes every picture member of the ICNS file as icon_<w>x<h>[@2x].png (a PNG
// member byte for byte when it is whole, any other member, a PNG that is not
// whole included, encoded as PNG from its pixels), each marked whole
// (png_whole_mark.h).
#include "platform/file_reading.h"
#include "platform/filesystem.h"
#include "platform/image/icns.h"
#include "platform/image/png.h"
#include "platform/image/png_whole_mark.h"

#include <cstdio>
#include <string>
#include <vector>

using namespace mivora;

namespace {

int fail(const std::string& message) {
    std::fprintf(stderr, "iconutil: %s\n", message.c_str());
    return 1;
}

int usage() {
    std::fprintf(stderr, "Usage: iconutil -c iconset <file.icns> [-o <folder.iconset>]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::string conversion, input, output;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if ((argument == "-c" || argument == "--convert") && i + 1 < argc) {
            conversion = argv[++i];
        } else if ((argument == "-o" || argument == "--output") && i + 1 < argc) {
            output = argv[++i];
        } else if ((!argument.empty() && argument[0] == '-') || !input.empty()) {
            return usage(); // an unknown option, or a second input
        } else {
            input = argument;
        }
    }
    if (conversion.empty() || input.empty()) return usage();
    if (conversion != "iconset")
        return fail("only '-c iconset' is available here, not '-c " + conversion + "'");
    if (output.empty()) output = platform::deletingPathExtension(input) + ".iconset";

    auto bytes = platform::readFile(input, platform::read_limits::image);
    if (!bytes) return fail(input + ": cannot read the file");
    image::IcnsContents contents;
    try {
        // Whole PNG members are written as they are, so they are only checked, not decoded.
        contents = image::decodeIcns(*bytes, image::IcnsPNGMembers::keepWhole);
    } catch (const image::ImageError& error) {
        return fail(input + ": " + error.what());
    }
    for (const auto& problem : contents.problems) {
        std::fprintf(stderr, "iconutil: %s: skipped %s\n", input.c_str(), problem.c_str());
    }

    auto chosen = image::iconsetPictures(contents);
    if (chosen.empty()) return fail(input + ": holds no picture that can be decoded");
    try {
        platform::createDirectories(output);
        // A whole PNG member is written as it is; others are encoded.
        std::vector<std::pair<std::string, std::string_view>> files;
        std::vector<std::string> encoded;
        encoded.reserve(chosen.size());
        for (const auto& [name, picture] : chosen) {
            std::string_view member = picture->png;
            if (member.empty()) member = encoded.emplace_back(image::encodePNG(picture->bitmap));
            files.emplace_back(name, member);
        }
        // Not flushed to disk one by one: an iconset is read once and thrown away.
        platform::writeFilesAtomically(output, files, platform::Durability::unflushed);
        // Checked whole or made here, none need be checked again where it is read.
        for (const auto& [name, member] : files)
            image::markWholePNG(platform::joinPath(output, name), member);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
    return 0;
}
