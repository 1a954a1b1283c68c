// SPDX-License-Identifier: Apache-2.0
// Windows has no systemd journal.
#include "hwcheck/system/journal.h"

namespace hwcheck {

bool StderrIsJournal() { return false; }

}  // namespace hwcheck
