// The conversions of pixel_format.h to and from cairo's surfaces, apart from the
// byte-order conversions: a program that never draws (iconutil) then links
// neither cairo nor pixman, whose constructor would run at each of its starts.
#include "platform/image/pixel_format.h"

#include <cairo.h>

namespace mivora::image {

cairo_surface_t* surfaceFromBitmap(const Bitmap& bitmap) {
    // Validity and size are checked before cairo allocates anything, and any failure throws, so
    // the caller gets a surface or an exception.
    if (!bitmap.isValid() || bitmap.width < 1 || bitmap.height < 1) throw ImageError("empty bitmap");
    checkImageSize(bitmap.width, bitmap.height);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, bitmap.width, bitmap.height);
    // cairo returns an error surface rather than null on failure, so its status is read and kept
    // as text, and the surface is destroyed before the throw.
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        std::string reason = cairo_status_to_string(cairo_surface_status(surface));
        cairo_surface_destroy(surface);
        throw ImageError("cannot make a drawing surface: " + reason);
    }
    // The surface is flushed before its memory is written directly and marked dirty afterwards, so
    // cairo sees the new pixels.
    cairo_surface_flush(surface);
    unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    const uint8_t* in = bitmap.pixels.data();
    for (int y = 0; y < bitmap.height; ++y) {
        // Rows are addressed by cairo's stride, which may exceed width times four.
        auto* row = reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < bitmap.width; ++x, in += 4) {
            // The bitmap is already premultiplied, so bytes only move: alpha goes to the top byte,
            // then red, green and blue, in one native-endian word.
            row[x] = (uint32_t{in[3]} << 24) | (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
        }
    }
    cairo_surface_mark_dirty(surface);
    return surface;
}

Bitmap bitmapFromSurface(cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    Bitmap bitmap;
    bitmap.width = cairo_image_surface_get_width(surface);
    bitmap.height = cairo_image_surface_get_height(surface);
    bitmap.pixels.resize(static_cast<size_t>(bitmap.width) * bitmap.height * 4);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    int stride = cairo_image_surface_get_stride(surface);
    uint8_t* out = bitmap.pixels.data();
    for (int y = 0; y < bitmap.height; ++y) {
        const auto* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * stride);
        for (int x = 0; x < bitmap.width; ++x, out += 4) {
            uint32_t word = row[x];
            // This is the reverse word split; the surface must be ARGB32, since its format is not
            // checked here.
            out[0] = static_cast<uint8_t>(word >> 16);
            out[1] = static_cast<uint8_t>(word >> 8);
            out[2] = static_cast<uint8_t>(word);
            out[3] = static_cast<uint8_t>(word >> 24);
        }
    }
    return bitmap;
}

} // namespace mivora::image
