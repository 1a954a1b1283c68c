// Standard streams on POSIX systems: isatty and write(2); no set-up.
#include <unistd.h>

#include "terminal.h"

namespace hwcheck {

bool StreamIsTerminal(int fd) {
    return isatty(fd) != 0;
}

void WriteToStderr(std::string_view text) {
    ssize_t ignored = write(STDERR_FILENO, text.data(), text.size());
    (void)ignored;
}

void PrepareStandardStreams() {}

void ShowGbkOnConsole() {}

void RestoreConsole() {}

}  // namespace hwcheck
