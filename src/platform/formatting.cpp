#include "platform/formatting.h"

#include "platform/byte_count.h"
#include "platform/environment.h"
#include "platform/locale_names.h"

#include <map>
#include <memory>
#include <mutex>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/unistr.h>
#include <utility>

namespace mivora::platform {

namespace {

constexpr double kReferenceDateUnixSeconds = 978307200.0;

// A name that gives no usable locale shows the POSIX English forms, as no locale does.
icu::Locale formattingLocale(const std::string& localeName) {
    return usableLocale(localeName).value_or(icu::Locale("en_US_POSIX"));
}

// Formatters take far longer to make (locale data loaded, patterns parsed) than
// to use, so each is made once per process for its style and locale. A date
// formatter changes its own calendar while it formats, so one thread uses it at
// a time; number formatters are immutable.
template <class Formatter> struct Formatters {
    std::mutex mutex;
    std::map<std::pair<int, std::string>, std::unique_ptr<Formatter>> made;

    // Runs `use` on the formatter of `style` and `localeName`, made by `make` on first use.
    template <class Make, class Use>
    std::string with(int style, const std::string& localeName, Make make, Use use) {
        std::lock_guard<std::mutex> lock(mutex);
        auto [slot, inserted] = made.try_emplace({style, localeName});
        if (inserted) slot->second = make();
        if (!slot->second) return {};
        return use(*slot->second);
    }
};

std::string formatDate(double secondsSinceReferenceDate, icu::DateFormat::EStyle style,
                       const std::string& localeName) {
    static Formatters<icu::DateFormat> formatters;
    return formatters.with(
        style, localeName,
        [&] {
            return std::unique_ptr<icu::DateFormat>(
                icu::DateFormat::createDateTimeInstance(style, style, formattingLocale(localeName)));
        },
        [&](icu::DateFormat& format) {
            icu::UnicodeString text;
            format.format((secondsSinceReferenceDate + kReferenceDateUnixSeconds) * 1000.0, text);
            std::string result;
            text.toUTF8String(result);
            return result;
        });
}

// A figure in ASCII digits ("1.5") as text in the user's locale.
std::string formatFigure(const std::string& digits, int decimals, const std::string& localeName) {
    static Formatters<icu::number::LocalizedNumberFormatter> formatters;
    std::string result = formatters.with(
        decimals, localeName,
        [&] {
            return std::make_unique<icu::number::LocalizedNumberFormatter>(
                icu::number::NumberFormatter::withLocale(formattingLocale(localeName))
                    .precision(icu::number::Precision::maxFraction(decimals)));
        },
        [&](const icu::number::LocalizedNumberFormatter& format) {
            UErrorCode status = U_ZERO_ERROR;
            auto formatted = format.formatDecimal(
                icu::StringPiece(digits.data(), static_cast<int32_t>(digits.size())), status);
            icu::UnicodeString text = formatted.toString(status);
            if (U_FAILURE(status)) return digits;
            std::string converted;
            text.toUTF8String(converted);
            return converted;
        });
    return result;
}

} // namespace

std::string formatMediumDateTime(double secondsSinceReferenceDate, const std::string& localeName) {
    return formatDate(secondsSinceReferenceDate, icu::DateFormat::kMedium, localeName);
}

std::string formatShortDateTime(double secondsSinceReferenceDate, const std::string& localeName) {
    return formatDate(secondsSinceReferenceDate, icu::DateFormat::kShort, localeName);
}

std::string formatByteCount(uint64_t bytes, const std::string& localeName) {
    ByteCountForm form = byteCountForm(bytes);
    if (form.figure.empty()) return std::string(form.unit);
    return formatFigure(form.figure, form.decimals, localeName) + " " + std::string(form.unit);
}

// The tool's messages show sizes as its replies do (see byte_count.h).
std::string byteCountText(uint64_t bytes) {
    return formatByteCount(bytes);
}

} // namespace mivora::platform
