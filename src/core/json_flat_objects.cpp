// A quick reader for the stores of many entries (the icon cache, the proxy
// records): an object whose members are texts, numbers, true, false, null or
// objects of those, in UTF-8, as this tool and the desktop application write
// them. nlohmann's lexer costs about 200 instructions a byte, and a cache of ten
// thousand applications is 3 MB. Whatever the reader is not sure of (a \u
// escape, deeper nesting, a number from_chars might read otherwise, bytes that
// are not UTF-8, a byte-order mark or UTF-16, anything malformed) it declines,
// leaving the verdict to the parser, so its answers never differ from a full parse.
#include "core/json_flat_objects.h"

#include "core/json_decoding.h"
#include "platform/utf8.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

namespace mivora::core {

namespace {

// Bytes that go into a string as they are: not the quote, the backslash, a
// control character or the start of a multi-byte character.
constexpr std::array<bool, 256> kPlainStringBytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[c] = c != '"' && c != '\\';
    return plain;
}();

// The two receivers behind one face, so that the scanner is made once for each
// with its calls straight to the receiver's.
class ToFlatEvents {
public:
    explicit ToFlatEvents(FlatJSONEvents& events) : events_(events) {}
    bool startObject() { return events_.startObject(); }
    bool endObject() { return events_.endObject(); }
    bool key(std::string& name) { return events_.key(name); }
    bool string(std::string& text) { return events_.string(text); }
    bool boolean(bool value) { return events_.boolean(value); }
    bool null() { return events_.null(); }
    bool integer(int64_t value) { return events_.integer(value); }
    bool unsignedInteger(uint64_t value) { return events_.unsignedInteger(value); }
    bool number(double value, std::string_view) { return events_.number(value); }

private:
    FlatJSONEvents& events_;
};

class ToParserEvents {
public:
    explicit ToParserEvents(JSONEvents& events) : events_(events) {}
    bool startObject() { return events_.start_object(static_cast<std::size_t>(-1)); }
    bool endObject() { return events_.end_object(); }
    bool key(std::string& name) { return events_.key(name); }
    bool string(std::string& text) { return events_.string(text); }
    bool boolean(bool value) { return events_.boolean(value); }
    bool null() { return events_.null(); }
    bool integer(int64_t value) { return events_.number_integer(value); }
    bool unsignedInteger(uint64_t value) { return events_.number_unsigned(value); }
    // The parser's receivers also get the number as written.
    bool number(double value, std::string_view written) {
        std::string token(written);
        return events_.number_float(value, token);
    }

private:
    JSONEvents& events_;
};

template <class Events> class FlatObjectScanner {
public:
    FlatObjectScanner(std::string_view bytes, Events events, size_t maxNesting)
        : at_(bytes.data()), end_(bytes.data() + bytes.size()), events_(events), maxNesting_(maxNesting) {}

    bool scan() {
        skipSpace();
        if (!object(1)) return false;
        skipSpace();
        return at_ == end_;
    }

private:
    void skipSpace() {
        while (at_ < end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t'))
            ++at_;
    }

    bool take(char c) {
        if (at_ == end_ || *at_ != c) return false;
        ++at_;
        return true;
    }

    // An object whose members are values of the depth below it; `depth` 1 is the top level.
    bool object(size_t depth) {
        if (depth > maxNesting_ || !take('{')) return false;
        if (!events_.startObject()) return false;
        skipSpace();
        if (take('}')) return events_.endObject();
        for (;;) {
            if (!string() || !events_.key(text_)) return false;
            skipSpace();
            if (!take(':')) return false;
            skipSpace();
            if (!value(depth)) return false;
            skipSpace();
            if (take('}')) return events_.endObject();
            if (!take(',')) return false;
            skipSpace();
        }
    }

    // A member's value inside an object of `depth`: objects only one level down.
    bool value(size_t depth) {
        if (at_ == end_) return false;
        switch (*at_) {
        case '"':
            return string() && events_.string(text_);
        case '{':
            return depth < 2 && object(depth + 1);
        case 't':
            return literal("true") && events_.boolean(true);
        case 'f':
            return literal("false") && events_.boolean(false);
        case 'n':
            return literal("null") && events_.null();
        default:
            return number();
        }
    }

    bool literal(std::string_view word) {
        if (static_cast<size_t>(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0)
            return false;
        at_ += word.size();
        return true;
    }

    // Past the bytes that go into a string as they are, eight at a time while
    // a word holds none of the others.
    void skipPlain() {
        constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
        auto hasZeroByte = [&](uint64_t word) { return (word - ones) & ~word & highs; };
        while (end_ - at_ >= 8) {
            uint64_t word;
            std::memcpy(&word, at_, sizeof word);
            const uint64_t other = ((word - 0x20 * ones) & ~word & highs) | (word & highs) |
                                   hasZeroByte(word ^ ('"' * ones)) | hasZeroByte(word ^ ('\\' * ones));
            if (other) break;
            at_ += 8;
        }
        while (at_ < end_ && kPlainStringBytes[static_cast<unsigned char>(*at_)])
            ++at_;
    }

    // A string's text into text_. Only the short escapes are read here. Its
    // extent is found first, so that the text is made in one allocation.
    bool string() {
        if (!take('"')) return false;
        const char* const start = at_;
        bool ascii = true, escapes = false;
        for (;;) {
            skipPlain();
            if (at_ == end_) return false;
            auto c = static_cast<unsigned char>(*at_);
            if (c == '"') break;
            if (c >= 0x80) {
                ascii = false;
                ++at_;
                continue;
            }
            if (c != '\\' || end_ - at_ < 2) return false; // a control character, or a cut escape
            escapes = true;
            at_ += 2;
        }
        const char* const end = at_++;
        if (!escapes) {
            text_.assign(start, end);
        } else {
            text_.clear();
            text_.reserve(static_cast<size_t>(end - start));
            for (const char* from = start; from < end;) {
                const char* escape = static_cast<const char*>(std::memchr(from, '\\', end - from));
                if (!escape) escape = end;
                text_.append(from, escape);
                if (escape == end) break;
                char escaped;
                switch (escape[1]) {
                case '"':
                case '\\':
                case '/':
                    escaped = escape[1];
                    break;
                case 'b':
                    escaped = '\b';
                    break;
                case 'f':
                    escaped = '\f';
                    break;
                case 'n':
                    escaped = '\n';
                    break;
                case 'r':
                    escaped = '\r';
                    break;
                case 't':
                    escaped = '\t';
                    break;
                default: // \u, or no escape at all
                    return false;
                }
                text_ += escaped;
                from = escape + 2;
            }
        }
        // The escapes give ASCII only, so the decoded text is UTF-8 exactly when the raw one is.
        return ascii || platform::isValidUTF8(text_);
    }

    // JSON's number grammar; then the parser's kinds: a whole number as a signed
    // (when negative) or unsigned 64-bit integer when it fits, else a double,
    // which must be finite and read without a range error.
    bool number() {
        const char* start = at_;
        const bool negative = take('-');
        auto digits = [&] {
            const char* first = at_;
            while (at_ < end_ && *at_ >= '0' && *at_ <= '9')
                ++at_;
            return at_ > first;
        };
        if (take('0')) {
            // No leading zeros: whatever follows the 0 is left to the caller to refuse.
        } else if (!digits()) {
            return false;
        }
        bool whole = true;
        if (take('.')) {
            whole = false;
            if (!digits()) return false;
        }
        if (at_ < end_ && (*at_ == 'e' || *at_ == 'E')) {
            whole = false;
            ++at_;
            if (!take('+')) take('-');
            if (!digits()) return false;
        }
        if (whole) {
            if (negative) {
                int64_t value = 0;
                auto [end, error] = std::from_chars(start, at_, value);
                if (error == std::errc() && end == at_) return events_.integer(value);
            } else {
                uint64_t value = 0;
                auto [end, error] = std::from_chars(start, at_, value);
                if (error == std::errc() && end == at_) return events_.unsignedInteger(value);
            }
        }
        double value = 0;
        auto [end, error] = std::from_chars(start, at_, value);
        if (error != std::errc() || end != at_ || !std::isfinite(value)) return false;
        return events_.number(value, std::string_view(start, static_cast<size_t>(at_ - start)));
    }

    const char* at_;
    const char* end_;
    Events events_;
    const size_t maxNesting_;
    std::string text_; // the string just read
};

} // namespace

bool scanFlatJSONObject(std::string_view bytes, FlatJSONEvents& events, size_t maxNesting) {
    return FlatObjectScanner(bytes, ToFlatEvents(events), maxNesting).scan();
}

bool scanFlatJSONObject(std::string_view bytes, JSONEvents& events, size_t maxNesting) {
    return FlatObjectScanner(bytes, ToParserEvents(events), maxNesting).scan();
}

} // namespace mivora::core
