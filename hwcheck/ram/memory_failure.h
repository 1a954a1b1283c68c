// SPDX-License-Identifier: Apache-2.0
// Uncorrectable memory errors that the kernel hands to the process while
// the RAM test runs. Linux's memory-failure handling takes a poisoned page
// away and sends SIGBUS: BUS_MCEERR_AR when a thread touched it (the access
// cannot complete), BUS_MCEERR_AO when the page was found bad before anyone
// touched it; si_addr is the address, si_addr_lsb the size of what was lost
// (a page, or a huge page).
//
// The guard's handler turns that into a fault of the run instead of the
// end of the process: it records the address and maps fresh pages over what
// was lost (MAP_FIXED, anonymous), so an interrupted access completes when
// the handler returns, now reading a new page. The engine call goes on
// undisturbed, its barriers too; the words of the fresh page read back
// wrong to it (they are zero), and the host reports them as lost to the
// memory failure at the recorded address. A memory failure outside the test
// memory that a thread touched cannot be recovered from: the handler says
// so and ends the process with status 1 (the RAM is faulty). Any other
// SIGBUS goes to the handler that was there before.
//
// On Windows the guard does nothing: there is no such signal there.
#ifndef HWCHECK_RAM_MEMORY_FAILURE_H
#define HWCHECK_RAM_MEMORY_FAILURE_H

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hwcheck {

struct MemoryFailure {
    std::uint64_t address = 0;   // as the kernel gave it
    std::uint64_t start = 0;     // the pages replaced with fresh ones ...
    std::uint64_t bytes = 0;     // ... none when outside the test memory
    bool actionRequired = false; // BUS_MCEERR_AR: a thread's access hit it
    bool inTestMemory = false;
};

// One at a time: installs the handler for [data, data + bytes) and puts back
// the one before at destruction.
class MemoryFailureGuard {
public:
    MemoryFailureGuard(unsigned char* data, std::size_t bytes);
    ~MemoryFailureGuard();
    MemoryFailureGuard(const MemoryFailureGuard&) = delete;
    MemoryFailureGuard& operator=(const MemoryFailureGuard&) = delete;

    // The failures so far, the first kRecorded of them; count() has all.
    std::vector<MemoryFailure> Failures() const;
    std::size_t count() const;

    static constexpr std::size_t kRecorded = 256;
};

// Whether a fault's address lies in pages the handler replaced: its word
// read back wrong because the memory failure took the page, not as a fault
// of its own.
bool LostToMemoryFailure(std::uint64_t address, const std::vector<MemoryFailure>& failures);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_MEMORY_FAILURE_H
