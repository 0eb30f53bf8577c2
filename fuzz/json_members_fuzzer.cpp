// The members of a store's top-level object: the quick reader must agree with
// the parser wherever it reads a document itself (the same keys in the same
// order, the same values, kinds of number included), and the reader as a whole
// must give the parser's answer.
#include "core/json_decoding.h"
#include "support/json_members_oracle.h"

#include <cstdint>
#include <optional>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace mivora::core;
    using mivora::testing::identical;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto expected = mivora::testing::parsedMembers(bytes);
    if (auto quick = scanJSONObjectMembers(bytes)) {
        if (!expected || !identical(quick, expected)) __builtin_trap();
    }
    std::optional<JSONMembers> whole;
    try {
        whole = parseJSONObjectMembers(bytes);
    } catch (const JSONDecodingError&) {
    }
    if (!identical(whole, expected)) __builtin_trap();
    return 0;
}
