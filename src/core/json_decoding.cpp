/*
 * Reads JSON text in UTF-8, UTF-16 or UTF-32 and turns every failure into a JSONDecodingError that
 * gives a line and a column. parseChecked is the shared path. It detects the encoding, converts
 * the text to UTF-8, refuses blank text, checks the nesting depth without building anything, and
 * only then runs nlohmann's parser, either to build a tree or to send events to a JSONEvents
 * receiver. parseJSONObjectMembers first tries the quick flat reader and falls back to a full
 * event parse, and both feed an ObjectMembersEvents collector. JSONObjectReader wraps one object
 * together with its dotted path, so that each accessor can name exactly where a key is missing or
 * has the wrong type.
 */
#include "core/json_decoding.h"

#include "platform/utf8.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace mivora::core {

namespace {

[[noreturn]] void refuse(const std::string& description) {
    throw JSONDecodingError(description);
}

// "line 3, column 7" of a byte offset, columns counted in characters.
std::string positionOf(std::string_view bytes, size_t offset) {
    // Clamped so that an offset reported past the end still counts the whole text.
    offset = std::min(offset, bytes.size());
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset; ++i) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == '\n') {
            ++line;
            column = 1;
        } else if ((c & 0xC0) != 0x80) {
            // Continuation bytes (10xxxxxx) do not start a character, so a two-byte "é" moves the
            // column by one.
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// Arrays and objects are counted outside strings only, so that the parser never
// has to build (or tear down) a pathologically deep tree.
void checkNesting(std::string_view bytes, size_t maxNesting) {
    // Only opening brackets can fail. A closing bracket at depth zero is ignored rather than
    // underflowing, and the parser refuses such text afterwards.
    size_t depth = 0;
    bool inString = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        char c = bytes[i];
        if (inString) {
            // The escaped byte is skipped, so in "a\"b" the middle quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // The refusal points at the first bracket past the limit: with maxNesting 2, the text
            // "[[[" is refused at column 3.
            if (++depth > maxNesting) {
                refuse("Not valid JSON at " + positionOf(bytes, i) + ": nested more than " +
                       std::to_string(maxNesting) + " levels deep");
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
}

// The parser's message without its prefix and without the "last read" excerpt,
// which may hold the very bytes that are not valid text.
std::string syntaxErrorDescription(const nlohmann::json::parse_error& error, std::string_view bytes) {
    std::string what = error.what();
    std::string reason;
    auto column = what.find(", column ");
    auto colon = column == std::string::npos ? std::string::npos : what.find(": ", column);
    // The reason is whatever follows the first ": " after ", column ". When there is none, the
    // reason stays empty and becomes "syntax error" below.
    if (colon != std::string::npos) reason = what.substr(colon + 2);
    auto lastRead = reason.find("; last read: '");
    if (lastRead != std::string::npos) {
        // The kept tail starts one byte after the closing quote, so it reads "; expected ..." and
        // none of the excerpt survives.
        auto expected = reason.rfind("'; expected ");
        std::string rest =
            expected != std::string::npos && expected >= lastRead ? reason.substr(expected + 1) : "";
        reason = reason.substr(0, lastRead) + rest;
    }
    if (reason.empty()) reason = "syntax error";
    // The parser's byte count is taken as 1-based, and zero maps to the start of the text.
    size_t offset = error.byte > 0 ? error.byte - 1 : 0;
    return "Not valid JSON at " + positionOf(bytes, offset) + ": " + reason;
}

enum class Encoding { utf8, utf16BE, utf16LE, utf32BE, utf32LE };

// The encoding and the length of its byte-order mark: the mark when there is one,
// else the pattern of zero bytes among the first four (JSON text starts with two
// ASCII characters).
std::pair<Encoding, size_t> detectEncoding(std::string_view bytes) {
    // A missing byte reads as 0x100, which equals no byte value, so short text never matches a
    // mark or a zero.
    auto byte = [&](size_t i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u; };
    if (byte(0) == 0x00 && byte(1) == 0x00 && byte(2) == 0xFE && byte(3) == 0xFF)
        return {Encoding::utf32BE, 4};
    if (byte(0) == 0xFF && byte(1) == 0xFE && byte(2) == 0x00 && byte(3) == 0x00)
        return {Encoding::utf32LE, 4};
    // This is tested after UTF-32LE, whose mark begins with the same FF FE.
    if (byte(0) == 0xFE && byte(1) == 0xFF) return {Encoding::utf16BE, 2};
    if (byte(0) == 0xFF && byte(1) == 0xFE) return {Encoding::utf16LE, 2};
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) return {Encoding::utf8, 3};
    if (bytes.size() >= 4) {
        // For example, "{" followed by a quote in UTF-16BE is 00 7B 00 22, which is zero,
        // non-zero, zero, non-zero.
        bool z0 = byte(0) == 0, z1 = byte(1) == 0, z2 = byte(2) == 0, z3 = byte(3) == 0;
        if (z0 && z1 && z2 && !z3) return {Encoding::utf32BE, 0};
        if (!z0 && z1 && z2 && z3) return {Encoding::utf32LE, 0};
        if (z0 && !z1 && z2 && !z3) return {Encoding::utf16BE, 0};
        if (!z0 && z1 && !z2 && z3) return {Encoding::utf16LE, 0};
    } else if (bytes.size() == 2) {
        if (byte(0) == 0 && byte(1) != 0) return {Encoding::utf16BE, 0};
        if (byte(0) != 0 && byte(1) == 0) return {Encoding::utf16LE, 0};
    }
    // Anything else, the empty text included, is taken as UTF-8 without a mark.
    return {Encoding::utf8, 0};
}

// UTF-16 or UTF-32 text (mark already dropped) as UTF-8; a malformed unit is refused.
std::string transcodeToUTF8(std::string_view bytes, Encoding encoding) {
    using platform::UnicodeForm;
    const UnicodeForm form = encoding == Encoding::utf16BE   ? UnicodeForm::utf16BigEndian
                             : encoding == Encoding::utf16LE ? UnicodeForm::utf16LittleEndian
                             : encoding == Encoding::utf32BE ? UnicodeForm::utf32BigEndian
                                                             : UnicodeForm::utf32LittleEndian;
    const char* name = platform::unitWidth(form) == 4 ? "UTF-32" : "UTF-16";
    // A length that is not a whole number of units is refused here, before any conversion: 5 bytes
    // of UTF-16, for instance.
    if (bytes.size() % platform::unitWidth(form) != 0)
        refuse(std::string("Not valid JSON: the ") + name + " text ends in a partial character");
    size_t faultAt = 0;
    // The text has already lost its mark, so the fault offset is counted from after the mark.
    auto text = platform::utf8FromWideText(bytes, form, &faultAt);
    if (!text)
        refuse(std::string("Not valid JSON: the ") + name + " text is malformed at byte " +
               std::to_string(faultAt));
    return std::move(*text);
}

// `parse(text)` over the text as UTF-8, after the checks every parse shares;
// the parser's errors become JSONDecodingError.
template <class Parse> auto parseChecked(std::string_view bytes, size_t maxNesting, Parse parse) {
    auto [encoding, mark] = detectEncoding(bytes);
    // This string must outlive the parse, because `bytes` is repointed to view it.
    std::string transcoded;
    if (encoding != Encoding::utf8) transcoded = transcodeToUTF8(bytes.substr(mark), encoding);
    bytes = encoding == Encoding::utf8 ? bytes.substr(mark) : std::string_view(transcoded);
    // Text of nothing but white space, or of no bytes at all, never reaches the parser.
    if (bytes.find_first_not_of(" \t\r\n") == std::string_view::npos)
        refuse("Not valid JSON: the file is empty");
    // Runs on the UTF-8 text, so its line and column refer to the converted text.
    checkNesting(bytes, maxNesting);
    try {
        return parse(bytes);
    } catch (const nlohmann::json::parse_error& error) {
        refuse(syntaxErrorDescription(error, bytes));
    } catch (const nlohmann::json::exception& error) {
        // A number too large for a double, say; the message quotes only the number's own characters.
        std::string what = error.what();
        // Drops the library's bracketed exception id together with the space after it.
        auto prefixEnd = what.find("] ");
        refuse("Not valid JSON: " + (prefixEnd == std::string::npos ? what : what.substr(prefixEnd + 2)));
    }
}

} // namespace

template <class Value> Value parseJSONDocument(std::string_view bytes, size_t maxNesting) {
    // Value::parse throws on a syntax error, and parseChecked converts what it throws.
    return parseChecked(bytes, maxNesting, [](std::string_view text) { return Value::parse(text); });
}

// Rethrowing the concrete type sends the error to the matching catch clause in parseChecked. Any
// other kind becomes a JSONDecodingError here.
bool JSONEvents::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
    // Thrown on, so that parseChecked describes it as it does for a whole-tree parse.
    if (auto* syntax = dynamic_cast<const nlohmann::json::parse_error*>(&error)) throw *syntax;
    if (auto* range = dynamic_cast<const nlohmann::json::out_of_range*>(&error)) throw *range;
    throw JSONDecodingError(std::string("Not valid JSON: ") + error.what());
}

void parseJSONEvents(std::string_view bytes, JSONEvents& events, size_t maxNesting) {
    // The result of sax_parse is not used; a failure arrives only as an exception.
    parseChecked(bytes, maxNesting, [&](std::string_view text) { JSONValue::sax_parse(text, &events); });
}

namespace {

// The tree of each top-level member built as a whole-tree parse builds it,
// with the members themselves in a list indexed by key.
class ObjectMembersEvents final : public JSONEvents {
public:
    std::optional<JSONMembers> finish() {
        // Nothing when the top level was an array or a scalar.
        if (!isObject_) return std::nullopt;
        return std::move(members_);
    }

    bool null() override { return place(JSONValue(nullptr)); }
    bool boolean(bool value) override { return place(JSONValue(value)); }
    bool number_integer(number_integer_t value) override { return place(JSONValue(value)); }
    bool number_unsigned(number_unsigned_t value) override { return place(JSONValue(value)); }
    bool number_float(number_float_t value, const string_t&) override { return place(JSONValue(value)); }
    bool string(string_t& text) override { return place(JSONValue(std::move(text))); }
    bool binary(binary_t& bytes) override { return place(JSONValue(std::move(bytes))); }

    bool start_object(std::size_t) override { return open(JSONValue::object()); }
    bool start_array(std::size_t) override { return open(JSONValue::array()); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (!isObject_) return true;
        if (open_.empty()) {
            // A key met again keeps its first place and takes the later value.
            auto [found, added] = index_.try_emplace(name, members_.size());
            if (added) members_.emplace_back(name, JSONValue());
            // Taken again after each emplace_back, because growth moves the elements. open_ is
            // empty whenever a top-level key arrives, so no pointer it holds can outlive that
            // growth.
            member_ = &members_[found->second].second;
        } else {
            // operator[] creates a null slot, or finds the earlier one, and put fills it next.
            element_ = &(*open_.back())[name];
        }
        return true;
    }

private:
    // Where the value just read goes; nothing while the top level is not an object.
    JSONValue* put(JSONValue&& value) {
        if (open_.empty()) {
            *member_ = std::move(value);
            return member_;
        }
        JSONValue& container = *open_.back();
        // A value read inside an array is appended, and a pointer to the appended element is
        // returned so that a nested container can be filled in place.
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *element_ = std::move(value);
        return element_;
    }

    bool place(JSONValue&& value) {
        // Scalars at the top level, and everything in a document that is not an object, are
        // dropped.
        if (depth_ > 0 && isObject_) put(std::move(value));
        return true;
    }

    bool open(JSONValue&& container) {
        // The top-level container is never stored; it only decides whether anything is collected.
        if (depth_++ == 0) {
            isObject_ = container.is_object();
            return true;
        }
        // The new container is placed first and then becomes the target for the values that
        // follow.
        if (isObject_) open_.push_back(put(std::move(container)));
        return true;
    }

    bool close() {
        --depth_;
        // The top level's own close finds open_ empty and pops nothing.
        if (isObject_ && !open_.empty()) open_.pop_back();
        return true;
    }

    JSONMembers members_;
    std::unordered_map<std::string, size_t> index_;
    std::vector<JSONValue*> open_; // the containers open inside the current member
    JSONValue* member_ = nullptr;
    JSONValue* element_ = nullptr;
    size_t depth_ = 0;
    bool isObject_ = false;
};

} // namespace

std::optional<JSONMembers> scanJSONObjectMembers(std::string_view bytes, size_t maxNesting) {
    ObjectMembersEvents events;
    // A decline from the quick reader gives nothing. When it succeeds, the top level was an
    // object, so finish() returns the members.
    if (!scanFlatJSONObject(bytes, events, maxNesting)) return std::nullopt;
    return events.finish();
}

std::optional<JSONMembers> parseJSONObjectMembers(std::string_view bytes, size_t maxNesting) {
    if (auto members = scanJSONObjectMembers(bytes, maxNesting)) return members;
    // A fresh receiver is used because the first one may hold members from a scan that declined
    // partway through.
    ObjectMembersEvents events;
    parseJSONEvents(bytes, events, maxNesting);
    return events.finish();
}

template <class Value> std::optional<Value> parseJSONIfValid(std::string_view bytes, size_t maxNesting) {
    try {
        return parseJSONDocument<Value>(bytes, maxNesting);
    } catch (const JSONDecodingError&) {
        return std::nullopt;
    }
}

// These explicit instantiations back the header's extern template declarations.
template nlohmann::json parseJSONDocument<nlohmann::json>(std::string_view, size_t);
template nlohmann::ordered_json parseJSONDocument<nlohmann::ordered_json>(std::string_view, size_t);
template std::optional<nlohmann::json> parseJSONIfValid<nlohmann::json>(std::string_view, size_t);
template std::optional<nlohmann::ordered_json> parseJSONIfValid<nlohmann::ordered_json>(std::string_view,
                                                                                        size_t);

std::string jsonTypeDescription(const JSONValue& value) {
    switch (value.type()) {
    case JSONValue::value_t::null:
        return "null";
    case JSONValue::value_t::object:
        return "an object";
    case JSONValue::value_t::array:
        return "an array";
    case JSONValue::value_t::string:
        return "a string";
    case JSONValue::value_t::boolean:
        return "a boolean";
    case JSONValue::value_t::number_integer:
    case JSONValue::value_t::number_unsigned:
    case JSONValue::value_t::number_float:
        return "a number";
    default:
        return "a value of another kind";
    }
}

std::string jsonChildPath(const std::string& path, std::string_view key) {
    // For example, ("icons", "notion") gives "icons.notion".
    return path.empty() ? std::string(key) : path + "." + std::string(key);
}

std::string jsonElementPath(const std::string& path, size_t index) {
    return path + "[" + std::to_string(index) + "]";
}

void throwJSONTypeMismatch(std::string_view expected, const std::string& path, const JSONValue& found) {
    refuse("Expected " + std::string(expected) + " at " + path + " but found " + jsonTypeDescription(found));
}

JSONObjectReader::JSONObjectReader(const JSONValue& value, std::string path)
    : value_(value), path_(std::move(path)) {
    // An empty path is named "the top level" in the message.
    if (!value_.is_object())
        throwJSONTypeMismatch("an object", path_.empty() ? "the top level" : path_, value_);
}

const JSONValue& JSONObjectReader::member(const char* key) const {
    auto found = value_.find(key);
    if (found == value_.end()) refuse("Missing required key at " + pathOf(key));
    return *found;
}

const JSONValue* JSONObjectReader::optionalMember(const char* key) const {
    auto found = value_.find(key);
    // A null member counts as absent.
    if (found == value_.end() || found->is_null()) return nullptr;
    return &*found;
}

std::string JSONObjectReader::string(const char* key) const {
    const JSONValue& found = member(key);
    if (!found.is_string()) throwJSONTypeMismatch("a string", pathOf(key), found);
    return found.get<std::string>();
}

std::optional<std::string> JSONObjectReader::optionalString(const char* key) const {
    const JSONValue* found = optionalMember(key);
    if (!found) return std::nullopt;
    if (!found->is_string()) throwJSONTypeMismatch("a string", pathOf(key), *found);
    return found->get<std::string>();
}

bool JSONObjectReader::boolean(const char* key) const {
    const JSONValue& found = member(key);
    if (!found.is_boolean()) throwJSONTypeMismatch("a boolean", pathOf(key), found);
    return found.get<bool>();
}

int64_t JSONObjectReader::integer(const char* key) const {
    const JSONValue& found = member(key);
    // 3 and 3.0 both give 3, while 3.5 and 2^63 written as an unsigned number are refused.
    if (found.is_number_integer()) return found.get<int64_t>();
    if (found.is_number_unsigned()) {
        if (found.get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) return found.get<int64_t>();
    } else if (found.is_number_float()) {
        double value = found.get<double>();
        // 2^63 is the first double beyond int64.
        if (value == std::trunc(value) && value >= -9223372036854775808.0 && value < 9223372036854775808.0)
            return static_cast<int64_t>(value);
    } else {
        throwJSONTypeMismatch("a whole number", pathOf(key), found);
    }
    // Reached for an unsigned value above INT64_MAX and for a float that is fractional or out of
    // range.
    refuse("Number at " + pathOf(key) + " is not a whole number that fits 64 bits");
}

double JSONObjectReader::number(const char* key, std::string_view expected) const {
    const JSONValue& found = member(key);
    if (!found.is_number()) throwJSONTypeMismatch(expected, pathOf(key), found);
    double value = found.get<double>();
    // A non-finite value is refused with its path.
    if (!std::isfinite(value)) refuse("Number out of range at " + pathOf(key));
    return value;
}

JSONObjectReader JSONObjectReader::object(const char* key) const {
    // The nested reader's path extends this reader's path, so its messages name the full location.
    return JSONObjectReader(member(key), pathOf(key));
}

} // namespace mivora::core
