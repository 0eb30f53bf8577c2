// `mivora export <output-path> [-f]`: copies the desktop application's last
// export, unchanged, to a path of the user's choice.
#pragma once

#include "core/command.h"

#include <string>

namespace mivora::icons {

class ExportCommand : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
    void declare(core::Arguments& arguments) override;
    std::unique_ptr<core::Reply> run() override;

private:
    std::string outputPath;
    bool force = false;
};

} // namespace mivora::icons
