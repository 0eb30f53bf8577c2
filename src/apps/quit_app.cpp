/*
 * Quits applications by running osascript through the shell. isAppRunning asks AppleScript whether
 * an application is running; quitApp sends the quit only when it is, sleeps for the requested
 * pause and reports what happened in a QuitAppResult. Names go into the script inside double
 * quotes, so appleScriptEscaped runs on them, and osascriptLine shell-quotes the whole script.
 */
#include "apps/quit_app.h"

#include "core/errors.h"
#include "core/shell.h"
#include "core/text.h"
#include "platform/process.h"

#include <utility>

namespace mivora::apps {

namespace {
// Bounds each osascript run, both the running check and the quit request.
constexpr double kOsascriptTimeoutSeconds = 15;

std::string osascriptLine(const std::string& script) {
    return "osascript -e " + core::shellQuote(script);
}
} // namespace

QuitAppResult::QuitAppResult(InstalledApp application, bool requested, bool running, std::string said)
    : app(std::move(application)), quitRequested(requested), wasRunning(running), message(std::move(said)) {}

void QuitAppResult::write(core::PrettyJSONWriter& out) const {
    out.beginObject();
    out.key("app");
    app.write(out);
    out.member("message", message);
    out.member("quitRequested", quitRequested);
    out.member("wasRunning", wasRunning);
    out.endObject();
}

std::string QuitAppResult::text() const {
    return message + "\n";
}

std::string appleScriptEscaped(std::string_view name) {
    std::string escaped;
    escaped.reserve(name.size());
    for (char c : name) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return escaped;
}

bool isAppRunning(const InstalledApp& app) {
    std::string script = "application \"" + appleScriptEscaped(app.name) + "\" is running";
    try {
        // Only output that lower-cases to exactly "true" counts as running. Error output is sent
        // to /dev/null here, and a thrown CLIError also gives false.
        return core::lowercased(core::runShell(osascriptLine(script) + " 2>/dev/null",
                                               kOsascriptTimeoutSeconds)) == "true";
    } catch (const core::CLIError&) {
        return false;
    }
}

QuitAppResult quitApp(const InstalledApp& app, double wait) {
    // When the application is not running, nothing is sent, and both quitRequested and wasRunning
    // are false.
    if (!isAppRunning(app)) return QuitAppResult{app, false, false, app.name + " is not running"};
    std::string script = "tell application \"" + appleScriptEscaped(app.name) + "\" to quit";
    // Unlike the check, this call is not wrapped in a try, so its failure reaches the caller and
    // the pause that follows never happens.
    core::runShell(osascriptLine(script), kOsascriptTimeoutSeconds);
    if (wait > 0) platform::sleepSeconds(wait);
    return QuitAppResult{app, true, true, "Quit " + app.name};
}

} // namespace mivora::apps
