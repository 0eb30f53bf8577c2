/*
 * Turns strings, numbers and container events into JSON text appended to one growing buffer.
 * appendString copies runs of bytes that need no escape in one append, using plainWordsFrom to
 * skip eight-byte words, escapes the rest, and writes the whole string again from validUTF8 when
 * it held ill-formed UTF-8. JSONStreamWriter keeps a stack of open containers and an afterKey_
 * flag: key() writes the comma, the line break and the key, and the next value clears the flag;
 * otherwise beforeValue writes the separator. The pretty and compact forms differ only in
 * breakLine's line breaks, the key separator and the pretty form's key-order check.
 */
#include "core/json_writer.h"

#include "core/text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace mivora::core {

namespace {

// What a byte of a string asks of the writer: nothing, an escape, or (the
// start or the rest of a multi-byte character) a check of the whole text.
enum ByteClass : unsigned char { plain, escaped, nonASCII };
// Built at compile time: bytes from 0x80 up are nonASCII, control bytes and the quote, backslash
// and slash are escaped, and every other byte is plain.
constexpr std::array<ByteClass, 256> kByteClasses = [] {
    std::array<ByteClass, 256> classes{};
    for (int c = 0; c < 256; ++c)
        classes[c] = c >= 0x80 ? nonASCII : (c < 0x20 || c == '"' || c == '\\' || c == '/') ? escaped : plain;
    return classes;
}();

// Where the first word of eight bytes from `at` that holds a byte other than
// plain ones starts (or the last bytes, fewer than eight).
size_t plainWordsFrom(std::string_view text, size_t at) {
    constexpr uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
    auto hasZeroByte = [&](uint64_t word) { return (word - ones) & ~word & highs; };
    for (; text.size() - at >= 8; at += 8) {
        uint64_t word;
        std::memcpy(&word, text.data() + at, sizeof word);
        // A word is skipped only when none of its bytes is below 0x20, has its high bit set, or
        // equals a quote, a backslash or a slash; hasZeroByte of the word XOR the repeated
        // character finds a byte equal to that character. A flagged word is not skipped, and its
        // bytes are then checked one at a time from its start.
        if (((word - 0x20 * ones) & ~word & highs) | (word & highs) | hasZeroByte(word ^ ('"' * ones)) |
            hasZeroByte(word ^ ('\\' * ones)) | hasZeroByte(word ^ ('/' * ones)))
            break;
    }
    // Never exceeds text.size(); when fewer than eight bytes are left, the loop stops and those
    // bytes go to the caller's per-byte checks.
    return at;
}

void appendString(std::string& out, std::string_view text) {
    // Records where this string began in out, so that a string with ill-formed UTF-8 can be cut
    // back and written again.
    const size_t start = out.size();
    out += '"';
    bool ascii = true;
    size_t run = 0; // the start of the bytes not yet written, which need no escape
    for (size_t i = 0; i < text.size(); ++i) {
        // Jumps past whole plain words; a return of text.size() leaves only the final run to copy.
        i = plainWordsFrom(text, i);
        if (i == text.size()) break;
        auto c = static_cast<unsigned char>(text[i]);
        const ByteClass kind = kByteClasses[c];
        if (kind == plain) continue;
        // Multi-byte characters are copied unchanged; their validity is checked once, for the
        // whole text, after the loop.
        if (kind == nonASCII) {
            ascii = false;
            continue;
        }
        // Flushes the plain run before the escape: for a"b, the a is appended here, then \", and
        // the b goes out with the final append.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '/':
            out += "\\/";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default: {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        }
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
    // The last line of defence: a document never carries ill-formed UTF-8.
    if (!ascii && !isValidUTF8(text)) {
        // Discards the quote and the escapes already written for this string.
        out.resize(start);
        appendString(out, validUTF8(text));
    }
}

void appendNumber(std::string& out, double value) {
    // NaN and the infinities have no JSON form.
    if (!std::isfinite(value))
        throw JSONEncodingError("Unable to encode " + std::to_string(value) + " directly in JSON.");
    // Whole values below 10^15 in magnitude print as integers: 726000000.0 gives 726000000 and
    // -0.0 gives 0, and the bound keeps the cast well inside long long.
    if (value == std::trunc(value) && std::fabs(value) < 1e15) {
        char buffer[32];
        auto result = std::to_chars(buffer, buffer + sizeof buffer, static_cast<long long>(value));
        out.append(buffer, result.ptr);
        return;
    }
    char buffer[64];
    // Every other finite value gets to_chars' shortest round-trip form: 0.5 gives 0.5 and 1e15
    // gives 1e+15.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

} // namespace

void appendJSONString(std::string& out, std::string_view text) {
    appendString(out, text);
}

void appendJSONNumber(std::string& out, double value) {
    appendNumber(out, value);
}

void JSONStreamWriter::breakLine(size_t level) {
    // The compact form writes no white space; the pretty form starts each line with two spaces per
    // open container.
    if (!pretty_) return;
    out_ += '\n';
    out_.append(level * 2, ' ');
}

void JSONStreamWriter::beforeValue() {
    // key() has already written the comma and the line break, so a member's value follows its key
    // directly.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (levels_.empty()) {
        // At the top level only the first value is allowed; text already in out_ means a document
        // was written.
        if (!out_.empty()) throw JSONEncodingError("A document holds one value.");
        return;
    }
    auto& level = levels_.back();
    if (level.object) throw JSONEncodingError("An object member needs its key first.");
    if (!level.empty) out_ += ',';
    level.empty = false;
    breakLine(levels_.size());
}

void JSONStreamWriter::open(char bracket, bool object) {
    beforeValue();
    out_ += bracket;
    // The new level starts empty, so its first element gets no leading comma.
    levels_.push_back(Level{object});
}

void JSONStreamWriter::close(char bracket, bool object) {
    // Closing also fails after a key whose value is not yet written, and when the innermost
    // container is of the other kind.
    if (levels_.empty() || levels_.back().object != object || afterKey_)
        throw JSONEncodingError("Unbalanced JSON containers.");
    bool empty = levels_.back().empty;
    levels_.pop_back();
    // An empty container closes on its own line, as {} or []; a filled one puts its bracket on a
    // new line at the parent's indent.
    if (!empty) breakLine(levels_.size());
    out_ += bracket;
}

void JSONStreamWriter::beginObject() {
    open('{', true);
}

void JSONStreamWriter::endObject() {
    close('}', true);
}

void JSONStreamWriter::beginArray() {
    open('[', false);
}

void JSONStreamWriter::endArray() {
    close(']', false);
}

void JSONStreamWriter::key(std::string_view name) {
    if (levels_.empty() || !levels_.back().object || afterKey_)
        throw JSONEncodingError("A key belongs in an object.");
    auto& level = levels_.back();
    if (pretty_) {
        // Plain byte comparison, in which <= also rejects a repeated key; the compact form checks
        // neither order nor repeats.
        if (!level.empty && name <= level.lastKey)
            throw JSONEncodingError("Keys of the pretty form come in sorted order.");
        level.lastKey = name;
    }
    if (!level.empty) out_ += ',';
    level.empty = false;
    breakLine(levels_.size());
    appendString(out_, name);
    out_ += pretty_ ? " : " : ":";
    afterKey_ = true;
}

void JSONStreamWriter::value(std::string_view text) {
    beforeValue();
    appendString(out_, text);
}

void JSONStreamWriter::value(bool flag) {
    beforeValue();
    out_ += flag ? "true" : "false";
}

void JSONStreamWriter::value(int64_t number) {
    beforeValue();
    // Integers take std::to_string rather than appendNumber, so every int64_t value is written
    // exactly.
    out_ += std::to_string(number);
}

void JSONStreamWriter::value(double number) {
    beforeValue();
    appendNumber(out_, number);
}

} // namespace mivora::core
