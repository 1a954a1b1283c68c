// SPDX-License-Identifier: Apache-2.0
// What a Ctrl-C does, the same on every platform; how it arrives is in
// posix/cancel.cpp and win/cancel.cpp.
#include "hwcheck/system/cancel.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include "hwcheck/system/exit_status.h"
#include "hwcheck/system/terminal.h"

namespace hwcheck {
namespace {


// Never destroyed: the watching thread may still run while the process
// exits, and must not find its state torn down.
struct CancelState {
    std::mutex mutex;
    int* runFlag = nullptr;
    const char* note = nullptr;
    std::atomic<bool> requested{false};
    std::atomic<bool> terminate{false};  // the first request was to terminate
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

void OnInterrupt(bool terminate) {
    CancelState& state = State();
    if (state.requested.load()) {
        Say(terminate ? "hwcheck: second request to terminate, exiting at once"
                      : "hwcheck: second Ctrl-C, exiting at once");
        RestoreConsole();
        std::_Exit(terminate ? kExitTerminated : kExitCancelled);
    }
    std::lock_guard<std::mutex> lock(state.mutex);
    state.terminate.store(terminate);
    state.requested.store(true);
    if (state.runFlag) std::atomic_ref<int>(*state.runFlag).store(0, std::memory_order_relaxed);
    if (terminate) {
        Say(state.runFlag ? "hwcheck: SIGTERM, cancelling the memory test in progress "
                            "(a second one exits at once)"
                          : "hwcheck: SIGTERM, stopping after the test in progress "
                            "(a second one exits at once)");
    } else if (state.runFlag) {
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

int CancelExitStatus() {
    return State().terminate.load() ? kExitTerminated : kExitCancelled;
}

const char* CancelCause() {
    return State().terminate.load() ? "SIGTERM" : "Ctrl-C";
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
