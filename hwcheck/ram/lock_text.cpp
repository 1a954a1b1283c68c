// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/lock_text.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hwcheck/ram/size.h"

namespace hwcheck {
namespace {

// Puts the result of locking memory into words: why it was refused, what would help, and what
// unlocked pages mean for the test. ExplainLockFailure starts from the error itself and then
// either blames the lock limit or explains the error alone; UnlockedNote works such a LockText
// into a full note. ParseCapEff gets the effective capability mask out of the text of a Linux
// process status. No state is kept between calls.
const char* ErrnoName(int error) {
    switch (error) {
        case ENOMEM: return "ENOMEM";
        case EPERM: return "EPERM";
        case EAGAIN: return "EAGAIN";
        case EINVAL: return "EINVAL";
        default: return nullptr;
    }
}

std::string Failed(int error) {
    const char* name = ErrnoName(error);
    std::string text = "mlock failed with ";
    // An error without a name here shows its number, as in "errno 5"; the system's own text
    // follows in both cases.
    text += name ? name : "errno " + std::to_string(error);
    return text + " (" + std::strerror(error) + ")";
}

}  // namespace

LockText ExplainLockFailure(const LockFacts& f) {
    LockText text;
    text.reason = Failed(f.error);
    // A capability that could not be determined counts as absent, so the limit can still be
    // blamed.
    const bool capable = f.capIpcLock.value_or(false);
    // Without CAP_IPC_LOCK the kernel refuses beyond RLIMIT_MEMLOCK: ENOMEM
    // past a limit above 0, EPERM when the limit is 0. Root without the
    // capability (a container's default) is held to the limit like anyone.
    const bool limited = !capable && f.limit && (f.error == ENOMEM || f.error == EPERM);
    if (limited) {
        text.reason += ": the lock limit of this process (RLIMIT_MEMLOCK, 'ulimit -l') is " +
                       FormatBytes(*f.limit);
        if (*f.limit == (8u << 20)) text.reason += " (the default for a user on Debian 12)";
        // capIpcLock is tested for having a value, not for being true: in this branch it cannot be
        // true, so a value means the capability is known to be missing. When it is unknown,
        // neither sentence is added.
        if (f.root && f.capIpcLock)
            text.reason += ", and it runs as root without CAP_IPC_LOCK, the capability that "
                           "lifts the limit (a container has none by default)";
        else if (f.capIpcLock)
            text.reason += ", and it has no CAP_IPC_LOCK, the capability that lifts it";
        if (f.root)
            text.remedy = "give hwcheck CAP_IPC_LOCK (for a container: add the capability "
                          "IPC_LOCK), or raise the limit ('ulimit -l', or memlock in "
                          "/etc/security/limits.conf)";
        else
            text.remedy = "raise the limit ('ulimit -l unlimited' in a root shell before "
                          "dropping to the user, or memlock in /etc/security/limits.conf), "
                          "or run hwcheck with CAP_IPC_LOCK, as root has it";
        return text;
    }
    // Reached when the limit is not to blame. The remedy stays empty, and UnlockedNote then leaves
    // out its last sentence.
    switch (f.error) {
        case ENOMEM:
            text.reason += ": the kernel could not lock that much, with no lock limit in the "
                           "way (the memory, or the kernel's own for locking, ran short)";
            break;
        case EAGAIN:
            text.reason += ": some of the pages could not be locked";
            break;
        case EPERM:
            text.reason += ": locking is not permitted here";
            break;
        default:
            break;
    }
    return text;
}

std::optional<std::uint64_t> ParseCapEff(std::string_view status) {
    std::size_t at = status.find("CapEff:");
    // The name must stand at the start of a line; a match inside another line gives no result.
    if (at == std::string_view::npos || (at != 0 && status[at - 1] != '\n')) return std::nullopt;
    // 7 is the length of "CapEff:". Without a newline after it the count becomes very large, and
    // substr stops at the end of the text. The copy gives strtoull the terminating zero it needs.
    std::string value(status.substr(at + 7, status.find('\n', at) - at - 7));
    char* end = nullptr;
    const char* begin = value.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin == '\0') return std::nullopt;
    // strtoull reports overflow through errno and does not clear it on success, so an old error
    // would look like a new one.
    errno = 0;
    unsigned long long caps = std::strtoull(begin, &end, 16);
    if (errno != 0 || (*end != '\0' && *end != ' ')) return std::nullopt;
    return caps;
}

std::string UnlockedNote(std::uint64_t bytes, std::uint64_t locked, const LockText& why) {
    // Also covers a size of 0, for which there is nothing to note.
    if (locked >= bytes) return "";
    std::string text = locked == 0 ? "none of the " + FormatBytes(bytes) + " is locked in RAM"
                                   : "only " + FormatBytes(locked) + " of the " +
                                         FormatBytes(bytes) + " is locked in RAM";
    if (!why.reason.empty()) text += ": " + why.reason;
    text += ". All " + FormatBytes(bytes) +
            " are tested all the same, but pages that are not locked may be swapped out or "
            "moved while the test runs, and then the test reads other RAM than it wrote and a "
            "fault can be missed or placed wrong";
    // The remedy continues this sentence, so its text starts in lower case and has no full stop.
    if (!why.remedy.empty()) text += ". To lock everything, " + why.remedy;
    return text;
}

std::string CancelledWhileFilling(std::uint64_t bytes, std::uint64_t filled) {
    return "cancelled while taking the memory (" + FormatBytes(filled) + " of " +
           FormatBytes(bytes) + " filled): nothing was tested";
}

}  // namespace hwcheck
