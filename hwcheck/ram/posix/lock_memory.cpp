// SPDX-License-Identifier: Apache-2.0
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "hwcheck/ram/lock_memory.h"
#include "hwcheck/ram/memory_allowance.h"

namespace hwcheck {
namespace {

// Locks the test memory in RAM, or as much of it as the limit allows. LockPages raises the soft
// limit to the hard one and tries the whole block; if that fails, it gathers the facts that
// explain why and tries a shorter piece. ReadStatus gives it the text for both the capabilities
// and the memory already locked.
std::string ReadStatus() {
    std::string text;
    if (std::FILE* file = std::fopen("/proc/self/status", "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
        std::fclose(file);
    }
    return text;
}

}  // namespace

LockResult LockPages(unsigned char* data, std::size_t bytes) {
    LockResult result;
    rlimit limit{};
    getrlimit(RLIMIT_MEMLOCK, &limit);
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (setrlimit(RLIMIT_MEMLOCK, &raised) == 0) limit = raised;
    }
    if (mlock(data, bytes) == 0) {
        result.locked = bytes;
        return result;
    }
    LockFacts facts;
    // Saved first, before the calls below can overwrite errno.
    facts.error = errno;
    facts.root = geteuid() == 0;
    const std::string status = ReadStatus();
    if (std::optional<std::uint64_t> caps = ParseCapEff(status))
        facts.capIpcLock = ((*caps >> kCapIpcLock) & 1) != 0;
    if (limit.rlim_cur != RLIM_INFINITY) facts.limit = static_cast<std::uint64_t>(limit.rlim_cur);
    result.why = ExplainLockFailure(facts);
    // Without a finite limit, or with the capability that overrides it, the limit did not cause
    // the failure, so a shorter piece is not tried.
    if (!facts.limit || facts.capIpcLock.value_or(false)) return result;
    result.limit = facts.limit;
    // As much as the limit leaves, from the start of the memory.
    const std::uint64_t already = KibField(status, "VmLck").value_or(0);
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // The comparison keeps the unsigned subtraction from wrapping. With 10000 bytes left and
    // 4096-byte pages, 8192 are locked.
    std::uint64_t allowance = *facts.limit > already ? *facts.limit - already : 0;
    allowance -= allowance % page;
    if (allowance > 0 && allowance < bytes &&
        mlock(data, static_cast<std::size_t>(allowance)) == 0)
        result.locked = allowance;
    return result;
}

}  // namespace hwcheck
