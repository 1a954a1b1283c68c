// SPDX-License-Identifier: Apache-2.0
// Ctrl-C on Windows: a console control handler. The console runs it on a
// new thread for each event, so it may take locks like any other code.
// Closing the console, logging off and shutting down are requests to
// terminate, as SIGTERM is on Linux: the run stops at the next safe point.
// The system ends the process when the handler returns (or a few seconds
// after the event), so the handler waits there for the program to finish.
// Ctrl-Break keeps its default action (the process ends), as SIGQUIT does.
// A parent that has disabled Ctrl-C for hwcheck (a new process group, or
// SetConsoleCtrlHandler(NULL, TRUE) inherited) is obeyed, as an ignored
// SIGINT is on Linux.
#include <windows.h>

#include <cstdio>

#include "hwcheck/system/cancel.h"

namespace hwcheck {
namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
            OnInterrupt();
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            OnInterrupt(true);
            // The program's exit ends this thread; returning would end it first.
            Sleep(INFINITE);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void InstallCancelHandler() {
    CancelRequested();  // creates the shared state before any thread can race for it
    if (!SetConsoleCtrlHandler(OnConsoleEvent, TRUE))
        std::fprintf(stderr,
                     "hwcheck: warning: cannot install the Ctrl-C handler (error %lu); "
                     "Ctrl-C will end hwcheck without a summary\n",
                     GetLastError());
}

}  // namespace hwcheck
