// The change session (platform::ChangeSession) of a command that changes an
// application, kept open from the start of the change through the reply and the
// slow step that follows it (the refresh), as it was when the command printed
// its own reply: a signal meanwhile ends the run with what stands, as one
// during the change does. Closed however the command ends, so that the frame,
// which looks for a signal left over once a command has failed or finished,
// finds it.
#pragma once

#include "platform/interruption.h"

#include <optional>

namespace mivora::icons {

class ChangeThroughReply {
public:
    // Runs the change in a newly opened session and returns its reply; the
    // session stays open when the change succeeds, and is closed when it fails.
    template <class Change> auto run(Change&& change) {
        session_.emplace();
        try {
            return change(*session_);
        } catch (...) {
            session_.reset();
            throw;
        }
    }

    // From afterReply(): runs the step that follows the reply in the same session, then closes it.
    template <class Step> void finish(Step&& step) {
        Closing closing{session_};
        step();
    }
    void finish() { session_.reset(); }

private:
    struct Closing {
        std::optional<platform::ChangeSession>& session;
        ~Closing() { session.reset(); }
    };

    std::optional<platform::ChangeSession> session_;
};

} // namespace mivora::icons
