// The root command `mivora`: no work of its own, only the subcommand list in
// its fixed order.
#pragma once

#include "core/command.h"

namespace mivora::cli {

class MivoraCLI : public core::Command {
public:
    core::CommandConfiguration configuration() const override;
};

} // namespace mivora::cli
