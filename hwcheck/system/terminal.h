// SPDX-License-Identifier: Apache-2.0
// The standard streams as hwcheck uses them: whether one is a terminal
// (progress and colour appear only there), a message to standard error from
// any thread, and on Windows the console set-up that makes the output the
// same bytes as on Linux.
#ifndef HWCHECK_SYSTEM_TERMINAL_H
#define HWCHECK_SYSTEM_TERMINAL_H

#include <string_view>

namespace hwcheck {

// Standard output and standard error as file descriptors.
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// True when fd (kStdout or kStderr) is a terminal that understands the
// escape sequences of the progress line and of colour, and TERM is not
// "dumb".
bool IsTerminal(int fd);

// The platform's part of IsTerminal: fd is a terminal at all.
bool StreamIsTerminal(int fd);

// Writes text to standard error at once, unbuffered; safe from any thread.
void WriteToStderr(std::string_view text);

// Call first in main(). On Windows: standard output and standard error in
// binary mode (a line ends in "\n" alone, as on Linux, and JSON bytes pass
// unchanged), and a console shows UTF-8. On POSIX systems SIGPIPE is
// ignored: a closed pipe is a failed write (EPIPE).
void PrepareStandardStreams();

// For --raw: a Windows console that standard output goes to shows the
// reports' GBK bytes as GBK (code page 936). The bytes written do not
// change; a file or pipe gets exactly the library's report either way.
void ShowGbkOnConsole();

// Puts back the console code pages that PrepareStandardStreams changed.
// Runs by itself at a normal exit; call it before ending the process at
// once (_exit).
void RestoreConsole();

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_TERMINAL_H
