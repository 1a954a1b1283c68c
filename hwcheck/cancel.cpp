// What a Ctrl-C does, the same on every platform; how it arrives is in
// cancel_posix.cpp and cancel_win.cpp.
#include "cancel.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "terminal.h"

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
    WriteToStderr(std::string(IsTerminal(kStderr) ? "\r\033[K" : "") + text + "\n");
}

}  // namespace

void OnInterrupt() {
    CancelState& state = State();
    if (state.requested.load()) {
        Say("hwcheck: second Ctrl-C, exiting at once");
        RestoreConsole();
        std::_Exit(130);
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
