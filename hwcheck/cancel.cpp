#include "cancel.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace hwcheck {
namespace {

// Never destroyed: the watching thread may still run while the process
// exits, and must not find its state torn down.
struct CancelState {
    std::mutex mutex;
    int* runFlag = nullptr;
    const char* note = nullptr;
    std::atomic<bool> requested{false};
};

CancelState& State() {
    static CancelState* state = new CancelState;
    return *state;
}

void Say(const char* text) {
    // Start on a fresh line: a progress line may be showing on stderr.
    std::string line = std::string(isatty(STDERR_FILENO) ? "\r\033[K" : "") + text + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

void* WatchInterrupts(void*) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    CancelState& state = State();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0) continue;
        if (state.requested.load()) {
            Say("hwcheck: second Ctrl-C, exiting at once");
            _exit(130);
        }
        std::lock_guard<std::mutex> lock(state.mutex);
        state.requested.store(true);
        if (state.runFlag) {
            std::atomic_ref<int>(*state.runFlag).store(0, std::memory_order_relaxed);
            Say("hwcheck: Ctrl-C, cancelling the memory test in progress "
                "(press Ctrl-C again to exit at once)");
        } else {
            Say(state.note ? state.note
                           : "hwcheck: Ctrl-C, stopping after the test in progress "
                             "(press Ctrl-C again to exit at once)");
        }
    }
    return nullptr;
}

}  // namespace

void InstallCancelHandler() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    State();
    pthread_t thread;
    if (int rc = pthread_create(&thread, nullptr, WatchInterrupts, nullptr); rc != 0) {
        // Without the watcher Ctrl-C would be ignored; better to keep the
        // default action (end the process) than that.
        std::fprintf(stderr,
                     "hwcheck: warning: cannot start the Ctrl-C watcher (%s); "
                     "Ctrl-C will end hwcheck without a summary\n",
                     std::strerror(rc));
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    pthread_detach(thread);
}

bool CancelRequested() {
    return State().requested.load();
}

CancellableRun::CancellableRun(int& runFlag) {
    CancelState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.requested.load()) std::atomic_ref<int>(runFlag).store(0, std::memory_order_relaxed);
    state.runFlag = &runFlag;
}

CancellableRun::~CancellableRun() {
    CancelState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.runFlag = nullptr;
}

void SetUninterruptibleNote(const char* note) {
    CancelState& state = State();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.note = note;
}

}  // namespace hwcheck
