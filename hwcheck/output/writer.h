// SPDX-License-Identifier: Apache-2.0
// Where every command's results go: the stream they are written to, at
// once, and standard error for notes, with the progress line paused around
// each. The first write that fails is noted with its errno, once for the
// process: a command starts nothing after it (a soak that writes nowhere
// would run for nothing) and says at the end why its results are missing.
#ifndef HWCHECK_OUTPUT_WRITER_H
#define HWCHECK_OUTPUT_WRITER_H

#include <cstdio>
#include <string>

namespace hwcheck {

class Progress;

class Writer {
public:
    // progress, if not null, is paused around each write.
    Writer(std::FILE* out, Progress* progress) : out_(out), progress_(progress) {}

    // Text on the output, written through at once; false if the write
    // failed (and that is noted).
    bool Write(const std::string& text) const;
    // Text on standard error, as it is.
    void Note(const std::string& text) const;

private:
    std::FILE* const out_;
    Progress* const progress_;
};

// The first failed write to the output, with its errno.
void NoteOutputFailed(int error);
bool OutputFailed();
int OutputError();

}  // namespace hwcheck

#endif  // HWCHECK_OUTPUT_WRITER_H
