#include "core/json.h"
#include "core/json_decoding.h"

#include <gtest/gtest.h>
#include <string>

namespace mivora::core {
namespace {

// The members list gives what an insertion-ordered tree gives: each key where it
// first appears with its last value, nested duplicates resolved the same way.
TEST(JSONObjectMembers, MatchTheInsertionOrderedTree) {
    const std::string documents[] = {
        "{}",
        R"({"b":1,"a":{"x":[1,{"y":2,"y":3}]},"b":{"z":null}})",
        R"({"/A.app":{"appPath":"x"},"/B.app":[[],{}],"/A.app":{"appPath":"y","k":{"k":{"k":[true,false]}}}})",
        R"({"caf\u00e9":1,"cafe)"
        "\xCC\x81"
        R"(":2.5,"\/p":"\/","n":-0.0,"u":18446744073709551615,"i":-7})",
        std::string("\xEF\xBB\xBF{\"bom\":1}"),
        std::string("{\0\"\0a\0\"\0:\0[\0]\0}\0", 20), // UTF-16 little-endian
    };
    for (const auto& text : documents) {
        auto members = parseJSONObjectMembers(text);
        ASSERT_TRUE(members.has_value()) << text;
        Json tree = parseJSONDocument<Json>(text);
        ASSERT_EQ(members->size(), tree.size()) << text;
        size_t index = 0;
        for (const auto& [key, value] : tree.items()) {
            EXPECT_EQ((*members)[index].first, key) << text;
            EXPECT_EQ((*members)[index].second, JSONValue::parse(value.dump())) << text << " at " << key;
            ++index;
        }
    }
}

TEST(JSONObjectMembers, OtherDocumentsAreNoObjectAndBadTextIsRefusedAlike) {
    for (const char* text : {"[{\"a\":1}]", "\"text\"", "3", "null", "[]"})
        EXPECT_EQ(parseJSONObjectMembers(text), std::nullopt) << text;

    const std::string refused[] = {"",
                                   "  \n",
                                   "{\"a\":1,}",
                                   "{\"a\":1e400}",
                                   "{\"a\":1} x",
                                   "{\"a\":\"\xFF\"}",
                                   std::string(300, '[') + std::string(300, ']'),
                                   "{\"a\":" + std::string(300, '[') + std::string(300, ']') + "}"};
    for (const auto& text : refused) {
        std::string expected;
        try {
            parseJSONDocument<Json>(text);
        } catch (const JSONDecodingError& error) {
            expected = error.what();
        }
        ASSERT_FALSE(expected.empty()) << text;
        try {
            parseJSONObjectMembers(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const JSONDecodingError& error) {
            EXPECT_EQ(std::string(error.what()), expected);
        }
    }
}

} // namespace
} // namespace mivora::core
