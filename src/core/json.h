// JSON output in the platform encoder's two forms: the pretty, key-sorted form
// of every --json reply, and the compact, key-ordered form of the files the tool
// stores, from a tree (`Json`) or written as it goes (json_writer.h). Parsing is
// nlohmann's, but for a quick reader of the stores' flat objects (json_decoding.h).
#pragma once

#include "core/json_writer.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace mivora::core {

using Json = nlohmann::ordered_json;

enum class JSONStyle {
    pretty,  // two-blank indent, "key" : value, keys sorted at every level
    compact, // no white space, keys in the order given
};

// Throws JSONEncodingError for a number that is not finite.
std::string writeJSON(const Json& value, JSONStyle style);

// Seconds since 1 January 2001 00:00:00 UTC, the platform's date form.
double secondsSinceReferenceDate();
constexpr double kReferenceDateUnixOffset = 978307200.0;

// Sets `key` only when the optional holds a value, so absent optionals leave their key out.
template <class T> void setOptional(Json& object, const char* key, const std::optional<T>& value) {
    if (value) object[key] = *value;
}

// The toJson() of each record, in order; an empty list gives [].
template <class Record> Json jsonArray(const std::vector<Record>& records) {
    Json array = Json::array();
    for (const auto& record : records)
        array.push_back(record.toJson());
    return array;
}

// Prints a reply record pretty on standard output followed by a line break: one
// with a write(PrettyJSONWriter&) member straight from its fields, any other
// through its toJson() member.
void printJSONDocument(const Json& document);
void printJSONText(const std::string& text);
template <class Reply> void printJSON(const Reply& reply) {
    if constexpr (requires(PrettyJSONWriter & writer) { reply.write(writer); }) {
        PrettyJSONWriter writer;
        reply.write(writer);
        printJSONText(writer.text());
    } else {
        printJSONDocument(reply.toJson());
    }
}

} // namespace mivora::core
