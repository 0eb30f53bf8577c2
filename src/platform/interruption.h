// Ctrl-C (SIGINT) and SIGTERM during a run that changes an application: the
// one rule for every command that does (set-icon, apply-from-catalog,
// collections apply, remove-icon, remove-dark-icon, restore, escape-jail).
//
// Inside a ChangeSession these signals do not end the process at once; they
// are recorded, and then:
//  - while nothing is being changed, every wait of this layer (lock waits,
//    pauses, child runs, requests) ends at once by throwing Interrupted: the
//    command undoes what it prepared and ends with nothing changed;
//  - from hold() on (the helper is about to change the bundle, or a store is
//    about to be written) the signal is held: the helper runs to its end, and
//    the command goes on until the stores agree with the bundle (the cache
//    written, or the change undone); settle() then ends the run with
//    Interrupted, carrying one line that says what stands.
// The frame ends the process with 128 + the signal number, as a shell reports it.
#pragma once

#include <csignal>
#include <optional>
#include <string>

namespace mivora::platform {

// Not a std::exception: the handlers that collect per-item failures (a batch of
// applies) must not swallow it; a batch adds its counts, and the frame ends the run.
class Interrupted {
public:
    explicit Interrupted(int signal, std::string standing = {})
        : signal_(signal), standing_(std::move(standing)) {}
    int signal() const { return signal_; }
    int exitStatus() const { return 128 + signal_; }
    // One line saying what the run changed, as it stands; empty when it changed nothing.
    const std::string& standing() const { return standing_; }

private:
    int signal_;
    std::string standing_;
};

// One run's handling of SIGINT and SIGTERM, opened before its first wait (the
// application's turn) and kept to its end. Sessions nest: an inner one (the
// engine's, inside a command's) shares the outermost one's state.
class ChangeSession {
public:
    ChangeSession();
    // Releases this session's holds; the outermost one restores the earlier
    // handlers and leaves a signal that did not end the run (one that came
    // after the last check, or while an error was unwinding) to the frame.
    ~ChangeSession();
    ChangeSession(const ChangeSession&) = delete;
    ChangeSession& operator=(const ChangeSession&) = delete;

    // The bundle or a store is about to change: a signal that came before
    // ends the run here (Interrupted, nothing changed); from here a signal is
    // held, and no wait ends for it, until settle().
    void hold();
    // The stores agree with the bundle again; `standing` says in one line what
    // stands now (empty: nothing changed). A signal held meanwhile ends the run
    // here with Interrupted carrying that line, and so does any later signal.
    void settle(std::string standing);
    // What stands, for a signal that comes later (a batch's counts).
    void describe(std::string standing);
    // Ends the run when a signal has come and none is held (a batch between items).
    void check();

private:
    bool outermost_ = false;
    int holds_ = 0;
    struct sigaction previousInterrupt_ {};
    struct sigaction previousTerminate_ {};
};

// Held for its scope: an undo, like the change itself, runs to its end.
class HeldInterruptions {
public:
    HeldInterruptions();
    ~HeldInterruptions();
    HeldInterruptions(const HeldInterruptions&) = delete;
    HeldInterruptions& operator=(const HeldInterruptions&) = delete;
};

// Throws Interrupted when a signal arrived in the open session and none is held
// (again on every call, so that no later wait runs on). Nothing outside a session.
void throwIfInterrupted();

// Whether a signal has come that ends the run at the next check (none is held).
bool interruptionPending();

// Whether a signal is being held now: a child started meanwhile (the helper)
// runs to its end, rather than being stopped with us.
bool interruptionsHeld();

// Readable once a signal has arrived in the open session; -1 when none is open
// or signals are held. Blocking waits poll it beside their own descriptors.
int interruptionWakeDescriptor();

// A signal that the last session got and that no Interrupted carried to the
// frame, with what stood then: the run ends with 128 + that signal.
std::optional<Interrupted> signalLeftToTheFrame();

} // namespace mivora::platform
