#include "platform/interruption.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace mivora::platform {

namespace {

// Signal state is process-wide by nature: the handler can only reach globals.
// The rest is the open session's, kept beside it. The signal is a lock-free
// atomic: the handler runs on whichever thread does not block the signal (ours
// block it; a library's may not) while the main thread reads it.
std::atomic<int> recordedSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch a lock-free atomic");
int wakePipe[2] = {-1, -1};
int openSessions = 0;
int heldCount = 0;
std::string standingNow;
std::optional<Interrupted> leftover;

extern "C" void recordInterruption(int signal) {
    int saved = errno;
    int none = 0;
    recordedSignal.compare_exchange_strong(none, signal);
    if (wakePipe[1] >= 0) {
        char byte = 1;
        [[maybe_unused]] ssize_t ignored = ::write(wakePipe[1], &byte, 1);
    }
    errno = saved;
}

} // namespace

ChangeSession::ChangeSession() {
    if (openSessions++ > 0) return;
    outermost_ = true;
    recordedSignal = 0;
    heldCount = 0;
    standingNow.clear();
    leftover.reset();
    if (::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
    struct sigaction action {};
    action.sa_handler = recordInterruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking call returns so that its loop looks
    ::sigaction(SIGINT, &action, &previousInterrupt_);
    ::sigaction(SIGTERM, &action, &previousTerminate_);
}

ChangeSession::~ChangeSession() {
    heldCount -= holds_;
    --openSessions;
    if (!outermost_) return;
    ::sigaction(SIGINT, &previousInterrupt_, nullptr);
    ::sigaction(SIGTERM, &previousTerminate_, nullptr);
    for (int& fd : wakePipe) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    // Whether or not an Interrupted carries it, the run ends with this signal:
    // the frame takes it from here when an error or a normal return ends the run.
    if (int signal = recordedSignal) leftover.emplace(signal, std::move(standingNow));
    recordedSignal = 0;
    heldCount = 0;
    standingNow.clear();
}

void ChangeSession::hold() {
    // A signal that came before the change begins ends the run before it.
    throwIfInterrupted();
    ++holds_;
    ++heldCount;
}

void ChangeSession::settle(std::string standing) {
    if (holds_ > 0) {
        --holds_;
        --heldCount;
    }
    standingNow = std::move(standing);
    throwIfInterrupted();
}

void ChangeSession::describe(std::string standing) {
    standingNow = std::move(standing);
}

void ChangeSession::check() {
    throwIfInterrupted();
}

HeldInterruptions::HeldInterruptions() {
    ++heldCount;
}

HeldInterruptions::~HeldInterruptions() {
    --heldCount;
}

void throwIfInterrupted() {
    if (!interruptionPending()) return;
    throw Interrupted(recordedSignal, standingNow);
}

bool interruptionPending() {
    return openSessions > 0 && recordedSignal != 0 && heldCount == 0;
}

bool interruptionsHeld() {
    return openSessions > 0 && heldCount > 0;
}

int interruptionWakeDescriptor() {
    return openSessions > 0 && heldCount == 0 ? wakePipe[0] : -1;
}

std::optional<Interrupted> signalLeftToTheFrame() {
    return leftover;
}

} // namespace mivora::platform
