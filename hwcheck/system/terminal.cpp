// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/system/terminal.h"

#include <cstdlib>
#include <cstring>

namespace hwcheck {

// Combines the platform's terminal check with TERM: unset passes, and only exactly "dumb" is
// refused.
bool IsTerminal(int fd) {
    if (!StreamIsTerminal(fd)) return false;
    const char* term = std::getenv("TERM");
    return !term || std::strcmp(term, "dumb") != 0;
}

}  // namespace hwcheck
