// `mivora status [-v] [--json]`: whether the tool can change icons on this
// machine (the helper files and the sudo rule the desktop application
// installs), how many aliases and cached icons there are, and where the files
// live. Changes nothing; every probe failure shows as a negative answer.
#pragma once

#include "core/command.h"

#include <string>

namespace mivora::icons {

struct StatusPaths {
    std::string configDir;
    std::string cacheDir;
    std::string helperScript;
    std::string fileicon;
    std::string appDefaults;

    void write(core::PrettyJSONWriter& out) const;
};

struct StatusResponse : core::Reply {
    bool helperFilesInstalled = false;
    bool sudoConfigured = false;
    int aliases = 0;
    int cachedIcons = 0;
    bool setupReady = false;
    StatusPaths paths;
    // What the verbose text marks beside each path; not in the JSON.
    bool verbose = false;
    bool helperScriptFound = false;
    bool fileiconFound = false;
    bool appDefaultsFound = false;

    void write(core::PrettyJSONWriter& out) const override;
    std::string text() const override;
};

class StatusCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

private:
    bool verbose = false;
};

} // namespace mivora::icons
