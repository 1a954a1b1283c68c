// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/system/output_file.h"

#include <utility>

namespace hwcheck {

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
    stream_ = CreateTemporary();
}

OutputFile::~OutputFile() {
    if (committed_) return;
    if (stream_) std::fclose(stream_);
    if (!temporary_.empty()) RemoveTemporary();
}

bool OutputFile::Commit() {
    if (!stream_) return false;
    // ferror also catches an earlier failed write, which a successful last flush would not show.
    bool written = std::fflush(stream_) == 0 && !std::ferror(stream_);
    if (!written) error_ = "cannot write " + temporary_;
    bool synced = SyncAndClose();
    // SyncAndClose() closed it in any case; null keeps the destructor from closing it twice.
    stream_ = nullptr;
    // The short circuit keeps a partly written or unsynced file from replacing the old one.
    if (!written || !synced || !Rename()) {
        RemoveTemporary();
        return false;
    }
    committed_ = true;
    return true;
}

}  // namespace hwcheck
