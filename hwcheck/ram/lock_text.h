// SPDX-License-Identifier: Apache-2.0
// What hwcheck says when the test memory cannot all be locked in RAM: the
// real reason of the refusal (the errno of mlock, the lock limit, the
// capability that lifts it) and what to do, and the note that says what an
// unlocked test means. A run cancelled while its memory was being filled
// tested nothing and says that instead.
#ifndef HWCHECK_RAM_LOCK_TEXT_H
#define HWCHECK_RAM_LOCK_TEXT_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace hwcheck {

// Linux's CAP_IPC_LOCK: locking without RLIMIT_MEMLOCK.
inline constexpr int kCapIpcLock = 14;

struct LockFacts {
    int error = 0;                        // errno of the refused mlock
    bool root = false;                    // effective user 0
    std::optional<bool> capIpcLock;       // nothing: not known
    std::optional<std::uint64_t> limit;   // RLIMIT_MEMLOCK soft limit; nothing: unlimited
};

struct LockText {
    std::string reason;  // "mlock failed with EPERM (...): ..."
    std::string remedy;  // what lifts it, or empty
};

LockText ExplainLockFailure(const LockFacts& facts);

// The effective capabilities of a /proc/self/status text (CapEff, hex).
std::optional<std::uint64_t> ParseCapEff(std::string_view status);

// The note for a test whose memory is not all locked, or empty when it all
// is. "none of the 8 GiB is locked in RAM: <reason>. All 8 GiB are tested all
// the same, but ..."
std::string UnlockedNote(std::uint64_t bytes, std::uint64_t locked, const LockText& why);

// The line for a run cancelled while its memory was being filled.
std::string CancelledWhileFilling(std::uint64_t bytes, std::uint64_t filled);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_LOCK_TEXT_H
