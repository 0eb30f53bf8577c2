// Date and number formatters are made once per process for each style and
// locale: used in any order, each call still gets its own style and locale.
#include "platform/formatting.h"

#include <gtest/gtest.h>

namespace mivora::platform {
namespace {

// 3 January 2024, 12:00 UTC: the 3rd in every time zone within eleven hours of UTC.
constexpr double kJanuaryThird = 725'976'000;

TEST(Formatters, EachStyleAndLocaleKeepsItsOwnFormInAnyOrder) {
    struct Case {
        std::string (*format)();
        std::string start;
    } cases[] = {
        {[] { return formatShortDateTime(kJanuaryThird, "de_DE"); }, "03.01.24, "},
        {[] { return formatShortDateTime(kJanuaryThird, "en_US"); }, "1/3/24, "},
        {[] { return formatMediumDateTime(kJanuaryThird, "de_DE"); }, "03.01.2024, "},
        {[] { return formatMediumDateTime(kJanuaryThird, "en_US"); }, "Jan 3, 2024, "},
        {[] { return formatShortDateTime(kJanuaryThird, "C"); }, "1/3/24, "},
        {[] { return formatByteCount(1'500'000, "de_DE"); }, "1,5 MB"},
        {[] { return formatByteCount(2'250'000'000, "de_DE"); }, "2,25 GB"},
        {[] { return formatByteCount(1'500'000, "en_US"); }, "1.5 MB"},
        {[] { return formatByteCount(2'250'000'000, "fr_FR"); }, "2,25 GB"},
    };
    // Forwards, backwards and forwards again: a formatter kept under the wrong
    // key would give one of them another's form.
    for (int round = 0; round < 3; ++round) {
        for (size_t i = 0; i < std::size(cases); ++i) {
            const Case& c = cases[round == 1 ? std::size(cases) - 1 - i : i];
            EXPECT_EQ(c.format().substr(0, c.start.size()), c.start) << "round " << round << ": " << c.start;
        }
    }
}

} // namespace
} // namespace mivora::platform
