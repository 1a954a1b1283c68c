// SPDX-License-Identifier: Apache-2.0
// Standard streams on Windows. A terminal is a console (GetConsoleMode
// succeeds; _isatty would also call the NUL device one) on which escape
// sequences work (virtual terminal processing, Windows 10 and later). The
// console's output code page is the console's own, shared with the shell
// that started hwcheck, so it is put back at exit.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "hwcheck/system/terminal.h"

namespace hwcheck {
namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

std::once_flag restoreRegistered;
UINT savedOutputCodePage = 0;

HANDLE StdHandle(int fd) {
    return GetStdHandle(fd == kStderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

bool IsConsole(int fd) {
    DWORD mode = 0;
    return GetConsoleMode(StdHandle(fd), &mode) != 0;
}

void SetOutputCodePage(UINT codePage) {
    if (!IsConsole(kStdout) && !IsConsole(kStderr)) return;
    std::call_once(restoreRegistered, [] {
        savedOutputCodePage = GetConsoleOutputCP();
        std::atexit(RestoreConsole);
    });
    SetConsoleOutputCP(codePage);
}

}  // namespace

bool StreamIsTerminal(int fd) {
    HANDLE handle = StdHandle(fd);
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) return false;
    if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
    // Without escape sequences the progress line and colour would show as
    // garbage: such a console counts as no terminal.
    return SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

void WriteToStderr(std::string_view text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()),
              &written, nullptr);
}

void PrepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // The C runtime writes an unbuffered console stream a byte at a time,
    // and a console shows each byte of a split UTF-8 sequence as a wrong
    // character. hwcheck flushes after every piece of output it writes, so
    // a full buffer only makes each piece one write.
    if (IsConsole(kStdout)) std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    SetOutputCodePage(CP_UTF8);
}

void ShowGbkOnConsole() {
    if (IsConsole(kStdout)) SetOutputCodePage(936);
}

void RestoreConsole() {
    if (savedOutputCodePage != 0) SetConsoleOutputCP(savedOutputCodePage);
}

}  // namespace hwcheck
