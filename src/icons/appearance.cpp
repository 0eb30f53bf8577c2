/*
 * Reads and switches the system's light or dark appearance, and forces the Dock and Finder to
 * redraw icons. The current appearance is read from the any-application "AppleInterfaceStyle"
 * preference. setDarkMode tries the window server's switch first and confirms it by reading that
 * preference back; failing that it tries a System Events script, and finally writes the preference
 * and posts the theme-changed notification. refreshIconPresentation flips the appearance and back,
 * then restarts the Dock and Finder.
 */
#include "icons/appearance.h"

#include "core/text.h"
#include "platform/apple_script.h"
#include "platform/distributed_notifications.h"
#include "platform/environment.h"
#include "platform/preferences.h"
#include "platform/process.h"
#include "platform/running_processes.h"
#include "platform/skylight.h"

namespace mivora::icons {

namespace {
constexpr const char* kInterfaceStyleKey = "AppleInterfaceStyle";
} // namespace

std::string rawValue(IconAppearance appearance) {
    return appearance == IconAppearance::dark ? "dark" : "light";
}

std::optional<IconAppearance> iconAppearanceFromRawValue(std::string_view text) {
    if (text == "light") return IconAppearance::light;
    if (text == "dark") return IconAppearance::dark;
    return std::nullopt;
}

IconAppearance currentAppearance() {
    auto preferences = platform::PreferenceDomain::synchronize(platform::kAnyApplicationDomain);
    auto style = preferences.value(kInterfaceStyleKey).string();
    // The value is lower-cased before the test, so "Dark" counts as dark; a missing or non-text
    // value gives light.
    if (style && core::contains(core::lowercased(*style), "dark")) return IconAppearance::dark;
    return IconAppearance::light;
}

void setDarkMode(IconAppearance appearance) {
    const bool dark = appearance == IconAppearance::dark;

    if (auto setTheme = platform::skyLightSetAppearanceTheme()) {
        setTheme(dark);
        // The switch is trusted only once the preference reads back as the requested appearance;
        // otherwise the script is tried.
        if (currentAppearance() == appearance) return;
    }

    std::string script =
        "tell application \"System Events\" to tell appearance preferences to set dark mode to ";
    if (platform::runAppleScript(script + (dark ? "true" : "false"))) return;

    // Last resort, not verified.
    try {
        platform::PreferenceDomain::update(
            platform::kAnyApplicationDomain, [&](platform::PreferenceDomain& preferences) {
                // Light writes no value, and currentAppearance reads a missing value as light.
                preferences.setValue(kInterfaceStyleKey,
                                     dark ? std::optional(platform::Plist::string("Dark")) : std::nullopt);
            });
    } catch (...) {
    }
    // Posted even when the preference write threw, so running applications still hear of a change.
    platform::postDistributedNotification("AppleInterfaceThemeChangedNotification");
}

void runKillall(const std::string& name) {
    platform::runAndWait({platform::systemPath("/usr/bin/killall"), name});
}

void restartDockAndFinder() {
    runKillall("Dock");
    // Finder is killed only when it is among the running applications, and only once.
    for (const auto& application : platform::runningApplications()) {
        if (application.bundleIdentifier == "com.apple.finder") {
            runKillall("Finder");
            break;
        }
    }
}

void refreshIconPresentation() {
    IconAppearance before = currentAppearance();
    // For example, light becomes dark, then after 1.5 s light again; the second pause lets that
    // settle before the restarts.
    setDarkMode(before == IconAppearance::light ? IconAppearance::dark : IconAppearance::light);
    platform::sleepSeconds(1.5);
    setDarkMode(before);
    platform::sleepSeconds(0.5);
    restartDockAndFinder();
}

} // namespace mivora::icons
