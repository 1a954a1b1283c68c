// SPDX-License-Identifier: Apache-2.0
// Whether standard error goes to the systemd journal, as a service's does:
// systemd then sets JOURNAL_STREAM to the device and inode of that stream.
// A terminal, a pipe or a file (also one a service's child inherited the
// variable with) is not the journal.
#ifndef HWCHECK_SYSTEM_JOURNAL_H
#define HWCHECK_SYSTEM_JOURNAL_H

namespace hwcheck {

bool StderrIsJournal();

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_JOURNAL_H
