// SPDX-License-Identifier: Apache-2.0
// The subcommands of hwcheck, and what they share.
#include "hwcheck/cli/command.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "hwcheck/output/writer.h"
#include "hwcheck/system/exit_status.h"

namespace hwcheck {

// Builds the list of subcommands and gives them shared ways to report a usage error and to handle
// the place the results go. A subcommand calls OpenOutputFile before it writes and ResultsWritten
// after its last write. The optional passed between the two is empty for standard output and holds
// the file otherwise. Messages go to stderr, so they do not mix with the results.
std::vector<std::unique_ptr<Command>> MakeCommands() {
    std::vector<std::unique_ptr<Command>> commands;
    commands.push_back(MakeCpuCommand());
    commands.push_back(MakeMemoryCommand());
    commands.push_back(MakeRunCommand());
    commands.push_back(MakeRamCommand());
    commands.push_back(MakeStressCommand());
    commands.push_back(MakeListCommand());
    return commands;
}

// Hands back the status so that a caller can print the message and leave in one return statement.
int UsageError(const std::string& what, const std::string& todo) {
    std::fprintf(stderr, "hwcheck: %s; %s\n", what.c_str(), todo.c_str());
    return kExitUsage;
}

// Flushes because buffered text can still fail after the writes seemed to succeed. OutputFailed is
// asked first, so a flush that succeeds cannot hide an earlier failure.
bool StandardOutputWritten() {
    if (!OutputFailed() && std::fflush(stdout) == 0 && !std::ferror(stdout)) return true;
    // The errno noted at the first failed write, else that of the flush
    // just made; Windows' C runtime leaves it 0 for a closed pipe.
    const int error = OutputFailed() ? OutputError() : errno;
    std::fprintf(stderr,
                 "hwcheck: cannot write the results to standard output (%s); "
                 "check the file or pipe it goes to\n",
                 error != 0 ? std::strerror(error) : "a write failed");
    return false;
}

// After a failure file still holds a value, one without a stream, so a caller must go by the
// returned bool and not by whether file is engaged.
bool OpenOutputFile(const CommonOptions& options, std::optional<OutputFile>& file) {
    if (options.outputPath.empty()) return true;
    file.emplace(options.outputPath);
    if (file->stream()) return true;
    UsageError("--output " + options.outputPath + ": " + file->error(),
               "choose a file in a directory that hwcheck may write to");
    return false;
}

bool ResultsWritten(const CommonOptions& options, std::optional<OutputFile>& file) {
    if (!file) return StandardOutputWritten();
    if (file->Commit()) return true;
    std::fprintf(stderr, "hwcheck: --output %s: %s; the file was left as it was\n",
                 options.outputPath.c_str(), file->error().c_str());
    return false;
}

}  // namespace hwcheck
