// Ctrl-C on POSIX systems: SIGINT blocked everywhere and taken by a
// watching thread with sigwait.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>

#include "cancel.h"

namespace hwcheck {
namespace {

void* WatchInterrupts(void*) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) == 0) OnInterrupt();
    }
    return nullptr;
}

}  // namespace

void InstallCancelHandler() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    CancelRequested();  // creates the shared state before any thread can race for it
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

}  // namespace hwcheck
