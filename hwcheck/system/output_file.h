// SPDX-License-Identifier: Apache-2.0
// The file of --output, replaced atomically: the results go to a temporary
// file in the same directory, which is flushed to the disk and then renamed
// over the file. A reader (node_exporter's textfile collector) sees the old
// file or the whole new one, never a part. The temporary file's name begins
// with a dot and does not end in .prom, so that a collector that reads
// *.prom skips it.
#ifndef HWCHECK_SYSTEM_OUTPUT_FILE_H
#define HWCHECK_SYSTEM_OUTPUT_FILE_H

#include <cstdio>
#include <string>

namespace hwcheck {

class OutputFile {
public:
    // Creates the temporary file beside path; on failure stream() is null
    // and error() says why.
    explicit OutputFile(std::string path);
    // Removes the temporary file unless Commit() renamed it.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* stream() const { return stream_; }
    const std::string& error() const { return error_; }

    // Flushes, syncs and closes the temporary file and renames it over the
    // path; false, with error() set, when any of that failed (the old file
    // is then left as it was).
    bool Commit();

private:
    // Platform parts (posix/output_file.cpp, win/output_file.cpp).
    std::FILE* CreateTemporary();  // sets temporary_, or error_ and null
    bool SyncAndClose();           // closes stream_ in any case
    bool Rename();
    void RemoveTemporary();

    std::string path_;
    std::string temporary_;
    std::FILE* stream_ = nullptr;
    std::string error_;
    bool committed_ = false;
};

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_OUTPUT_FILE_H
