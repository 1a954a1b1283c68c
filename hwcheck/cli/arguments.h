// SPDX-License-Identifier: Apache-2.0
// The command line's arguments as UTF-8, the program's name left out. On
// POSIX systems they are argv as given; on Windows they are taken from the
// wide command line, so that text outside the ANSI code page survives.
#ifndef HWCHECK_CLI_ARGUMENTS_H
#define HWCHECK_CLI_ARGUMENTS_H

#include <string>
#include <vector>

namespace hwcheck {

std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace hwcheck

#endif  // HWCHECK_CLI_ARGUMENTS_H
