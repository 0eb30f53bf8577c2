// JSON written as it goes, in the platform encoder's two forms: the compact,
// key-ordered form of the files the tool stores and the pretty, key-sorted form
// of every --json reply. No tree is built first, so a store or a reply of N
// records costs N appends; nothing here needs a JSON library.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mivora::core {

class JSONEncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// `text` as a JSON string: every "/" written "\/", control characters escaped,
// ill-formed UTF-8 repaired with U+FFFD (a document never carries it).
void appendJSONString(std::string& out, std::string_view text);
// A floating-point number as the platform encoder writes it: a whole value
// below 10^15 without a fraction ("726000000"), any other in its shortest form
// ("0.5", "1e+300"). Throws JSONEncodingError for a number that is not finite.
void appendJSONNumber(std::string& out, double value);

// The structure both forms share: containers, commas and the checks that keep
// the output one well-formed document. Misuse throws JSONEncodingError.
class JSONStreamWriter {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void value(bool flag);
    void value(int64_t number);
    void value(int number) { value(static_cast<int64_t>(number)); }
    void value(double number); // appendJSONNumber's form
    template <class T> void member(std::string_view name, const T& content) {
        key(name);
        value(content);
    }
    // The member only when the optional holds a value: an absent one leaves its key out.
    template <class T> void member(std::string_view name, const std::optional<T>& content) {
        if (content) member(name, *content);
    }

    // Room for about this many bytes, when the caller can tell.
    void reserve(size_t bytes) { out_.reserve(bytes); }
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

protected:
    explicit JSONStreamWriter(bool pretty) : pretty_(pretty) {}

private:
    struct Level {
        bool object;
        bool empty = true;
        std::string lastKey; // the pretty form only
    };
    void beforeValue();
    void open(char bracket, bool object);
    void close(char bracket, bool object);
    void breakLine(size_t level);

    const bool pretty_;
    std::string out_;
    std::vector<Level> levels_;
    bool afterKey_ = false;
};

// No white space; members in the order they are written (the stored files).
class CompactJSONWriter : public JSONStreamWriter {
public:
    CompactJSONWriter() : JSONStreamWriter(false) {}
};

// Two-blank indent, "key" : value, one member per line; the bytes are those
// writeJSON gives for the same document. Keys must come in the order the
// pretty form sorts them into (plain byte order); a key out of order throws
// JSONEncodingError.
class PrettyJSONWriter : public JSONStreamWriter {
public:
    PrettyJSONWriter() : JSONStreamWriter(true) {}
};

} // namespace mivora::core
