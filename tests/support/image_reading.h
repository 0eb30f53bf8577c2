// What an image reader made of some bytes, its bitmap or its error's text: the
// form in which a direct reader is held to its reference, by the unit tests and
// the fuzz targets alike.
#pragma once

#include "platform/image/image.h"

#include <optional>
#include <string>

namespace mivora::testing {

struct ImageReading {
    std::optional<image::Bitmap> bitmap; // nothing when the reader refused the bytes
    std::string error;

    bool accepted() const { return bitmap.has_value(); }
};

// What `read` returns, or the text of the ImageError it throws.
template <typename Read> ImageReading readImageWith(Read read) {
    ImageReading reading;
    try {
        reading.bitmap = read();
    } catch (const image::ImageError& error) {
        reading.error = error.what();
    }
    return reading;
}

} // namespace mivora::testing
