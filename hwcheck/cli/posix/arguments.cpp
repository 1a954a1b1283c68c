// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/cli/arguments.h"

namespace hwcheck {

// Copies the arguments without the program's name; argc 0 gives none.
std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace hwcheck
