// SPDX-License-Identifier: Apache-2.0
// Standard streams on POSIX systems: isatty and write(2). A closed pipe
// makes a write fail with EPIPE instead of ending the process with SIGPIPE,
// so that hwcheck says what happened and exits 2, as it does on Windows.
#include <signal.h>
#include <unistd.h>

#include "hwcheck/system/terminal.h"

namespace hwcheck {

bool StreamIsTerminal(int fd) {
    return isatty(fd) != 0;
}

void WriteToStderr(std::string_view text) {
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

void PrepareStandardStreams() {
    signal(SIGPIPE, SIG_IGN);
}

void ShowGbkOnConsole() {}

void RestoreConsole() {}

}  // namespace hwcheck
