// SPDX-License-Identifier: Apache-2.0
// Ctrl-C on POSIX systems: SIGINT and SIGTERM blocked everywhere and taken
// by a watching thread with sigwait. (SIGPIPE is not this file's: the
// standard streams ignore it, see posix/terminal.cpp.)
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "hwcheck/system/cancel.h"

namespace hwcheck {
namespace {

sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void* WatchInterrupts(void*) {
    const sigset_t set = StopSignals();
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0) OnInterrupt(sig == SIGTERM);
    }
    return nullptr;
}

}  // namespace

void InstallCancelHandler() {
    const sigset_t set = StopSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    CancelRequested();  // creates the shared state before any thread can race for it
    pthread_t thread;
    if (int rc = pthread_create(&thread, nullptr, WatchInterrupts, nullptr); rc != 0) {
        // Without the watcher Ctrl-C would be ignored; better to keep the
        // default action (end the process) than that.
        std::fprintf(stderr,
                     "hwcheck: warning: cannot start the Ctrl-C watcher (%s); "
                     "Ctrl-C and SIGTERM will end hwcheck without a summary\n",
                     std::strerror(rc));
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    pthread_detach(thread);
}

}  // namespace hwcheck
