// Ctrl-C on Windows: a console control handler. The console runs it on a
// new thread for each event, so it may take locks like any other code.
// Only Ctrl-C is taken; Ctrl-Break and closing the console keep their
// default action (the process ends), as SIGQUIT and SIGHUP do on Linux.
// A parent that has disabled Ctrl-C for hwcheck (a new process group, or
// SetConsoleCtrlHandler(NULL, TRUE) inherited) is obeyed, as an ignored
// SIGINT is on Linux.
#include <windows.h>

#include <cstdio>

#include "cancel.h"

namespace hwcheck {
namespace {

BOOL WINAPI OnConsoleEvent(DWORD event) {
    if (event != CTRL_C_EVENT) return FALSE;
    OnInterrupt();
    return TRUE;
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
