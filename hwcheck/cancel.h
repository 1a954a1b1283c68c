// Ctrl-C handling. SIGINT is blocked in every thread and taken by one
// thread of its own with sigwait, so that the reaction is ordinary code
// rather than a signal handler: the first SIGINT clears the run flag of the
// memory test in progress (the test then ends with 0x7015) and asks the
// program to stop starting work; the second ends the process at once.
#ifndef HWCHECK_CANCEL_H
#define HWCHECK_CANCEL_H

namespace hwcheck {

// Blocks SIGINT and starts the watching thread. Call once, before any
// other thread exists, so that every thread inherits the blocked mask.
void InstallCancelHandler();

// True once the first SIGINT has arrived.
bool CancelRequested();

// While a scope lives, a SIGINT clears *runFlag. If a SIGINT has already
// arrived, the flag is cleared on entry: a test that starts after Ctrl-C ends
// at once as cancelled, so the output shows where the run stopped.
class CancellableRun {
public:
    explicit CancellableRun(int& runFlag);
    ~CancellableRun();
    CancellableRun(const CancellableRun&) = delete;
    CancellableRun& operator=(const CancellableRun&) = delete;
};

// What the first SIGINT tells the user while nothing can be interrupted,
// e.g. during a whole memory check; nullptr restores the default note.
void SetUninterruptibleNote(const char* note);

}  // namespace hwcheck

#endif  // HWCHECK_CANCEL_H
