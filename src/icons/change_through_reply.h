// The change session (platform::ChangeSession) of a command whose slow step
// follows its reply: opened when run() starts and kept through afterReply(),
// so that a signal during the refresh ends the run with what stands, as one
// during the change does. Closed however either ends, so that the frame, which
// looks for a signal left over once a command has failed or finished, finds it.
#pragma once

#include "platform/interruption.h"

#include <optional>

namespace mivora::icons {

class ChangeThroughReply {
public:
    // Runs the command's work in a newly opened session and returns its reply;
    // the session stays open when the work succeeds.
    template <class Work> auto run(Work&& work) {
        session_.emplace();
        try {
            return work();
        } catch (...) {
            session_.reset();
            throw;
        }
    }

    // Runs the step that follows the reply in the same session, then closes it.
    template <class Step> void finish(Step&& step) {
        Closing closing{session_};
        step();
    }

private:
    struct Closing {
        std::optional<platform::ChangeSession>& session;
        ~Closing() { session.reset(); }
    };

    std::optional<platform::ChangeSession> session_;
};

} // namespace mivora::icons
