// The quick reader of the stores' flat JSON objects (the icon cache, the proxy
// records): an object whose members are texts, numbers, true, false, null or
// objects of those, in UTF-8, with no escape beyond the short ones ("\/", "\n",
// ...). It hands on the events the parser would give for such a document and
// declines whatever it is not sure of, leaving the verdict to the parser
// (json_decoding.h). Nothing here needs a JSON library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace mivora::core {

// Arrays and objects nested deeper than this are refused before parsing.
inline constexpr size_t kDefaultMaxJSONNesting = 256;

// A receiver of the quick reader's events, in document order. A receiver that
// returns false ends the scan, which then declines.
class FlatJSONEvents {
public:
    virtual ~FlatJSONEvents() = default;
    virtual bool startObject() = 0;
    virtual bool endObject() = 0;
    virtual bool key(std::string& name) = 0; // the receiver may move the text away
    virtual bool string(std::string& text) = 0;
    virtual bool boolean(bool value) = 0;
    virtual bool null() = 0;
    // Numbers in the parser's kinds: a whole number as a signed (when negative)
    // or unsigned 64-bit integer when it fits, any other as a finite double.
    virtual bool integer(int64_t value) = 0;
    virtual bool unsignedInteger(uint64_t value) = 0;
    virtual bool number(double value) = 0;
};

// False whenever the reader is not sure of the document (the events handed on
// so far are then to be dropped); the parser decides those documents.
bool scanFlatJSONObject(std::string_view bytes, FlatJSONEvents& events,
                        size_t maxNesting = kDefaultMaxJSONNesting);

} // namespace mivora::core
