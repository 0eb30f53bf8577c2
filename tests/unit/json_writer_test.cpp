/*
 * Tests writeJSON on Json trees in its pretty and compact styles, and the streaming writers
 * CompactJSONWriter and PrettyJSONWriter. stream drives the streaming writers through the same
 * trees so their output can be compared with writeJSON byte for byte. The pretty form sorts keys
 * at each level, while the compact form keeps the tree's order. Both forms escape "/", replace
 * ill-formed UTF-8 and throw JSONEncodingError on a non-finite number. The pretty streaming writer
 * also throws when its calls would not make one well-formed document.
 */
#include "core/json.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <limits>

namespace mivora::core {
namespace {

TEST(JSONWriter, PrettySortsKeysAtEveryLevelWithPlatformSpacing) {
    Json value;
    value["zeta"] = 1;
    value["alpha"] = Json::object();
    value["alpha"]["y"] = true;
    value["alpha"]["b"] = "x";
    value["list"] = Json::array({1, Json{{"k", 2}, {"a", 1}}});
    // Sorting reaches the object inside the array too: "a" comes before "k". Each level indents
    // two spaces, and " : " separates a key from its value.
    EXPECT_EQ(writeJSON(value, JSONStyle::pretty), "{\n"
                                                   "  \"alpha\" : {\n"
                                                   "    \"b\" : \"x\",\n"
                                                   "    \"y\" : true\n"
                                                   "  },\n"
                                                   "  \"list\" : [\n"
                                                   "    1,\n"
                                                   "    {\n"
                                                   "      \"a\" : 1,\n"
                                                   "      \"k\" : 2\n"
                                                   "    }\n"
                                                   "  ],\n"
                                                   "  \"zeta\" : 1\n"
                                                   "}");
}

TEST(JSONWriter, CompactKeepsOrderAndEscapesSlashes) {
    Json value;
    value["path"] = "/Applications/Notes.app";
    value["a"] = "caf\xC3\xA9 \"q\" \\ \n";
    // "path" comes before "a" in the order they were assigned, whereas sorting would put it last.
    // The quote, backslash and newline are escaped, and the non-ASCII bytes pass through
    // unchanged.
    EXPECT_EQ(writeJSON(value, JSONStyle::compact),
              "{\"path\":\"\\/Applications\\/Notes.app\",\"a\":\"caf\xC3\xA9 \\\"q\\\" \\\\ \\n\"}");
    // A reader gets the path back unchanged.
    EXPECT_EQ(Json::parse(writeJSON(value, JSONStyle::compact))["path"], "/Applications/Notes.app");
}

TEST(JSONWriter, IllFormedTextIsRepairedInValuesAndKeys) {
    Json value;
    value["name\xFF"] = std::string("a\xC3") + "/b";
    std::string written = writeJSON(value, JSONStyle::compact);
    // Each ill-formed piece becomes the same three bytes: the lone \xFF in the key and the cut
    // lead byte \xC3 before "/", which is still escaped.
    EXPECT_EQ(written, "{\"name\xEF\xBF\xBD\":\"a\xEF\xBF\xBD\\/b\"}");
    EXPECT_EQ(Json::parse(written)["name\xEF\xBF\xBD"], "a\xEF\xBF\xBD/b");
}

TEST(JSONWriter, EmptyContainersAndNumbers) {
    Json value;
    value["apps"] = Json::array();
    value["none"] = Json::object();
    value["count"] = 0;
    value["date"] = 786012345.25;
    value["whole"] = 2.0;
    // Empty containers stay on one line even in the pretty form, and 2.0 is written as 2.
    EXPECT_EQ(writeJSON(value, JSONStyle::pretty),
              "{\n  \"apps\" : [],\n  \"count\" : 0,\n  \"date\" : 786012345.25,\n  \"none\" : {},\n"
              "  \"whole\" : 2\n}");
}

TEST(JSONWriter, NonFiniteNumberIsAnError) {
    Json value;
    value["x"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(writeJSON(value, JSONStyle::pretty), JSONEncodingError);
}

// A reply type built with setOptional, so that an absent field can be checked by its missing key.
struct Reply {
    std::optional<std::string> bundleId;
    Json toJson() const {
        Json json;
        json["name"] = "Tool";
        setOptional(json, "bundleId", bundleId);
        return json;
    }
};

TEST(JSONWriter, AbsentOptionalLeavesKeyOut) {
    EXPECT_EQ(writeJSON(Reply{}.toJson(), JSONStyle::pretty), "{\n  \"name\" : \"Tool\"\n}");
    // When bundleId is present it sorts ahead of "name".
    EXPECT_EQ(writeJSON(Reply{"com.x"}.toJson(), JSONStyle::pretty),
              "{\n  \"bundleId\" : \"com.x\",\n  \"name\" : \"Tool\"\n}");
}

// Drives a streaming writer through a tree: keys sorted for the pretty form,
// in the tree's order for the compact one.
void stream(JSONStreamWriter& out, const Json& value, bool sorted = true) {
    // Object keys are collected first so they can be sorted before any is written.
    switch (value.type()) {
    case Json::value_t::object: {
        std::vector<std::string> keys;
        for (auto it = value.begin(); it != value.end(); ++it)
            keys.push_back(it.key());
        if (sorted) std::sort(keys.begin(), keys.end());
        out.beginObject();
        for (const auto& key : keys) {
            out.key(key);
            // The value is looked up again by key once the keys are in their final order.
            stream(out, value.at(key), sorted);
        }
        out.endObject();
        break;
    }
    case Json::value_t::array:
        out.beginArray();
        for (const auto& item : value)
            stream(out, item, sorted);
        out.endArray();
        break;
    case Json::value_t::boolean:
        out.value(value.get<bool>());
        break;
    case Json::value_t::string:
        out.value(value.get_ref<const std::string&>());
        break;
    case Json::value_t::number_float:
        out.value(value.get<double>());
        break;
    // Whole numbers, signed or unsigned, reach this case and are written through int64_t.
    default:
        out.value(value.get<int64_t>());
    }
}

// Stored records as the desktop application reads them: keys in the order
// given, "\/", and every number form a date takes.
TEST(CompactJSONWriter, WritesTheBytesOfTheTreeWriter) {
    // The documents cover an empty object, a record whose keys are not in sorted order, edge-case
    // doubles (1e300, -0.0, 0.1, 1e15 and others), control characters, empty containers, and
    // ill-formed UTF-8 in a key and in a value.
    const Json documents[] = {
        Json::object(),
        Json::parse(
            R"({"\/Applications\/Notes.app":{"appPath":"/Applications/Notes.app","iconFileName":"A.png",)"
            R"("appName":"Notes","timestamp":726000000.5,"appVersion":"4"}})"),
        Json::parse(R"({"z":1e300,"a":-0.0,"m":0.1,"b":1e15,"c":999999999999999.0,"d":-5.0,"e":1.5e-7,)"
                    R"("f":18446744073709551615.0,"g":[true,false,"\u0001\t",[],{}]})"),
        Json{{"name\xFF", std::string("a\xC3/b")}, {"caf\xC3\xA9", "Cafe\xCC\x81"}},
    };
    for (const auto& document : documents) {
        CompactJSONWriter out;
        // The order is left unsorted because the compact form keeps the tree's key order.
        stream(out, document, /*sorted=*/false);
        EXPECT_EQ(out.text(), writeJSON(document, JSONStyle::compact)) << document.dump();
    }
    CompactJSONWriter out;
    out.beginObject();
    out.member("b", std::optional<std::string>());
    out.member("a", std::optional<double>(2.0));
    out.endObject();
    // "b" is absent and writes nothing, and the 2.0 in "a" comes out as 2.
    EXPECT_EQ(out.text(), R"({"a":2})") << "an absent optional leaves its key out; keys need no order";
    CompactJSONWriter infinite;
    // A fresh writer throws on the first value() call, before any text exists.
    EXPECT_THROW(infinite.value(std::numeric_limits<double>::infinity()), JSONEncodingError);
}

TEST(PrettyJSONWriter, WritesTheBytesOfTheTreeWriter) {
    // Top-level arrays and strings are covered too. Sorting is by byte, so "B" (0x42) comes before
    // "a" and "z".
    const Json documents[] = {
        Json::parse(R"({"apps": [], "count": 0, "source": "applications"})"),
        Json::parse(R"({"apps": [{"path": "/A/B.app", "name": "B", "bundleId": "x.y",
                        "dockIconControlledByApp": false}, {"name": "C", "path": "/C.app",
                        "dockIconControlledByApp": true}], "source": "dock", "count": 2})"),
        Json::parse(R"({"z": {}, "a": [[], {}, [1, -2, [true]], {"k": {"j": "v"}}], "B": "\"q\"\t\u0001/"})"),
        Json::parse(R"([1, "two", false])"),
        Json::parse(R"("alone")"),
        Json{{"name\xFF", std::string("a\xC3/b")}},
    };
    for (const auto& document : documents) {
        PrettyJSONWriter out;
        stream(out, document);
        EXPECT_EQ(out.text(), writeJSON(document, JSONStyle::pretty)) << document.dump();
    }
}

TEST(PrettyJSONWriter, RefusesWhatWouldNotBeOneWellFormedDocument) {
    // Each case throws during some call in its lambda. For example, "name" before "bundleId"
    // counts as out of order, so the writer requires ascending keys rather than sorting them
    // itself.
    const std::pair<const char*, std::function<void(PrettyJSONWriter&)>> cases[] = {
        {"keys out of order",
         [](PrettyJSONWriter& out) {
             out.beginObject();
             out.member("name", "x");
             out.member("bundleId", "y");
         }},
        {"a key twice",
         [](PrettyJSONWriter& out) {
             out.beginObject();
             out.member("a", 1);
             out.member("a", 2);
         }},
        {"a value without its key",
         [](PrettyJSONWriter& out) {
             out.beginObject();
             out.value(true);
         }},
        {"a key in an array",
         [](PrettyJSONWriter& out) {
             out.beginArray();
             out.key("a");
         }},
        {"a key without its value",
         [](PrettyJSONWriter& out) {
             out.beginObject();
             out.key("a");
             out.endObject();
         }},
        {"the wrong bracket",
         [](PrettyJSONWriter& out) {
             out.beginArray();
             out.endObject();
         }},
        {"two documents",
         [](PrettyJSONWriter& out) {
             out.value(1);
             out.value(2);
         }},
    };
    for (const auto& [title, misuse] : cases) {
        // Each case gets a fresh writer, so the state left by one misuse cannot affect the next.
        PrettyJSONWriter out;
        EXPECT_THROW(misuse(out), JSONEncodingError) << title;
    }
}

} // namespace
} // namespace mivora::core
