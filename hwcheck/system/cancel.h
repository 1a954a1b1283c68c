// SPDX-License-Identifier: Apache-2.0
// Ctrl-C handling. The reaction runs as ordinary code on a thread of its
// own, never inside a signal handler: on POSIX systems SIGINT is blocked in
// every thread and taken with sigwait by a watching thread; on Windows the
// console calls the handler registered with SetConsoleCtrlHandler on a
// thread it starts for the event. The first Ctrl-C clears the run flag of
// the memory test in progress (the test then ends with 0x7015) and asks the
// program to stop starting work; the second ends the process at once.
// A request to terminate (SIGTERM; on Windows closing the console, logging
// off, shutting down) does the same, with its own message and exit status.
#ifndef HWCHECK_SYSTEM_CANCEL_H
#define HWCHECK_SYSTEM_CANCEL_H

namespace hwcheck {

// Starts watching for Ctrl-C. Call once, before any other thread exists, so
// that on POSIX systems every thread inherits the blocked SIGINT.
void InstallCancelHandler();

// True once the first Ctrl-C has arrived.
bool CancelRequested();

// While a scope lives, a Ctrl-C clears *runFlag. If a Ctrl-C has already
// arrived, the flag is cleared on entry: a test that starts after Ctrl-C ends
// at once as cancelled, so the output shows where the run stopped.
class CancellableRun {
public:
    explicit CancellableRun(int& runFlag);
    ~CancellableRun();
    CancellableRun(const CancellableRun&) = delete;
    CancellableRun& operator=(const CancellableRun&) = delete;
};

// What the first Ctrl-C tells the user while nothing can be interrupted,
// e.g. during a whole memory check; nullptr restores the default note.
void SetUninterruptibleNote(const char* note);

// The exit status of a stopped run: 130 after Ctrl-C, 143 (128 + SIGTERM)
// after a request to terminate; what stopped it, for the messages.
int CancelExitStatus();
const char* CancelCause();

// The platform part calls this for each Ctrl-C (or request to terminate),
// from its own thread.
void OnInterrupt(bool terminate = false);

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_CANCEL_H
