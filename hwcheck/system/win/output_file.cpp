// SPDX-License-Identifier: Apache-2.0
// --output on Windows: a temporary file beside the file, _commit, and
// MoveFileEx, which replaces the file and returns once the move is on the
// disk.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <string>

#include "hwcheck/system/output_file.h"

namespace hwcheck {
namespace {

// Builds the output under a temporary name in the target's own directory, then moves it over the
// target. CreateTemporary records that name in temporary_, which the later steps work on. The
// stream must be closed before Rename or RemoveTemporary, because the file is opened with no
// sharing.
std::string Directory(const std::string& path) {
    std::string::size_type slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return ".";
    return path.substr(0, slash + 1 == 1 ? 1 : slash);
}

std::string Base(const std::string& path) {
    std::string::size_type slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string LastError() {
    char text[256] = "";
    // Read before FormatMessageA, which can overwrite the thread's error code.
    DWORD code = GetLastError();
    DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                             code, 0, text, sizeof text, nullptr);
    while (n > 0 && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == '.')) text[--n] = '\0';
    return n ? std::string(text) : "error " + std::to_string(code);
}

}  // namespace

std::FILE* OutputFile::CreateTemporary() {
    // For path_ "out/a.json" and process 42 this gives "out\.a.json.42.tmp".
    std::string name = Directory(path_) + "\\." + Base(path_) + "." +
                       std::to_string(GetCurrentProcessId()) + ".tmp";
    // CREATE_NEW: never another's file of that name.
    HANDLE handle = CreateFileA(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        error_ = "cannot create a file in " + Directory(path_) + ": " + LastError();
        return nullptr;
    }
    // Recorded only after creation succeeds, so a name collision never leaves another's file here.
    temporary_ = name;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
    std::FILE* stream = fd >= 0 ? _fdopen(fd, "wb") : nullptr;
    if (!stream) {
        error_ = "cannot prepare " + temporary_;
        // Once _open_osfhandle succeeds the descriptor owns the handle, so exactly one of the two
        // is closed.
        if (fd >= 0) _close(fd); else CloseHandle(handle);
        RemoveTemporary();
        temporary_.clear();
        return nullptr;
    }
    return stream;
}

bool OutputFile::SyncAndClose() {
    bool ok = _commit(_fileno(stream_)) == 0;
    if (!ok && error_.empty()) error_ = "cannot write " + temporary_ + " to the disk";
    // Closes even after a failed commit; the earlier error text is kept.
    if (std::fclose(stream_) != 0) {
        if (error_.empty()) error_ = "cannot write " + temporary_;
        ok = false;
    }
    // An error already in error_ fails the call even when commit and close succeed.
    return ok && error_.empty();
}

bool OutputFile::Rename() {
    if (!MoveFileExA(temporary_.c_str(), path_.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error_ = "cannot rename " + temporary_ + " to " + path_ + ": " + LastError();
        return false;
    }
    return true;
}

void OutputFile::RemoveTemporary() {
    DeleteFileA(temporary_.c_str());
}

}  // namespace hwcheck
