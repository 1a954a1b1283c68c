// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/output/writer.h"

#include <atomic>
#include <cerrno>

#include "hwcheck/system/progress.h"

namespace hwcheck {
namespace {

// The errno of the first failed write, taken at once: what runs after it
// (a terminal query, a thread's start) overwrites errno.
std::atomic<int> outputError{-1};

bool WriteOut(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
    if (std::fflush(out) == 0 && !std::ferror(out)) return true;
    NoteOutputFailed(errno);
    return false;
}

}  // namespace

void NoteOutputFailed(int error) {
    int none = -1;
    outputError.compare_exchange_strong(none, error);
}

bool OutputFailed() {
    return outputError.load() != -1;
}

int OutputError() {
    return outputError.load();
}

bool Writer::Write(const std::string& text) const {
    if (!progress_) return WriteOut(out_, text);
    Progress::Pause pause(*progress_);
    return WriteOut(out_, text);
}

void Writer::Note(const std::string& text) const {
    if (!progress_) {
        std::fputs(text.c_str(), stderr);
        return;
    }
    Progress::Pause pause(*progress_);
    std::fputs(text.c_str(), stderr);
}

}  // namespace hwcheck
