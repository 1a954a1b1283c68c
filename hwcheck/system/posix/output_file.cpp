// SPDX-License-Identifier: Apache-2.0
// --output on POSIX systems: mkstemp beside the file, fsync, rename, and an
// fsync of the directory so that the rename itself survives a crash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hwcheck/system/output_file.h"

namespace hwcheck {
namespace {

std::string Directory(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Base(const std::string& path) {
    std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Reason(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace

std::FILE* OutputFile::CreateTemporary() {
    std::string name = Directory(path_) + "/." + Base(path_) + ".XXXXXX";
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    int fd = mkstemp(buffer.data());
    if (fd < 0) {
        error_ = Reason("cannot create a file in " + Directory(path_));
        return nullptr;
    }
    temporary_ = buffer.data();
    // mkstemp gives 0600; the file is for others to read (node_exporter runs
    // as a user of its own), as a file that open() created would be.
    mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0 || !(stream_ = fdopen(fd, "w"))) {
        error_ = Reason("cannot prepare " + temporary_);
        close(fd);
        RemoveTemporary();
        temporary_.clear();
        return nullptr;
    }
    return stream_;
}

bool OutputFile::SyncAndClose() {
    bool ok = true;
    if (fsync(fileno(stream_)) != 0) {
        if (error_.empty()) error_ = Reason("cannot write " + temporary_ + " to the disk");
        ok = false;
    }
    if (std::fclose(stream_) != 0) {
        if (error_.empty()) error_ = Reason("cannot write " + temporary_);
        ok = false;
    }
    return ok && error_.empty();
}

bool OutputFile::Rename() {
    if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
        error_ = Reason("cannot rename " + temporary_ + " to " + path_);
        return false;
    }
    int dir = open(Directory(path_).c_str(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return true;
}

void OutputFile::RemoveTemporary() {
    unlink(temporary_.c_str());
}

}  // namespace hwcheck
