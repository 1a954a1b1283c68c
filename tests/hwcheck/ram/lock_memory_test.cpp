// SPDX-License-Identifier: Apache-2.0
// Locking under a lock limit, in a child process that gives up what would
// lift it: CAP_IPC_LOCK (as a container's root lacks it) and a high limit.
#include "hwcheck/ram/lock_memory.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>

namespace hwcheck::lock_memory_test {
namespace {

// Checks LockPages against RLIMIT_MEMLOCK: how much it locks, the limit it reports and the cause
// it names. The two limited cases run LockUnder in a death test's child, since a dropped
// capability and a lowered hard limit would otherwise stay with the test process. The child
// answers by its exit code: 0 when the checks held, 10 to 12 for a failed setup, 13 to 18 for a
// failed check.
constexpr std::size_t kMiB = 1u << 20;

// Reads the current sets first, so that capset changes nothing but the one effective bit. Version
// 3 of the interface spreads the capabilities over two 32-bit words; CAP_IPC_LOCK, number 14, lies
// in the first.
bool DropIpcLock() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (syscall(SYS_capget, &header, data) != 0) return false;
    data[0].effective &= ~(1u << CAP_IPC_LOCK);
    return syscall(SYS_capset, &header, data) == 0;
}

int LockUnder(rlim_t limitBytes, int expectedErrno) {
    // Must come before LockPages: with the capability mlock ignores the limit, and the 4 MiB could
    // be locked whole.
    if (!DropIpcLock()) return 10;
    rlimit limit{limitBytes, limitBytes};
    if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) return 11;
    void* data = mmap(nullptr, 4 * kMiB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    if (data == MAP_FAILED) return 12;
    LockResult result = LockPages(static_cast<unsigned char*>(data), 4 * kMiB);
    const std::string& reason = result.why.reason;
    std::fprintf(stderr, "%s\n%s\n", reason.c_str(), result.why.remedy.c_str());
    if (result.locked != limitBytes) return 13;  // as much as the limit allows
    if (result.limit != limitBytes) return 14;
    const char* name = expectedErrno == EPERM ? "with EPERM" : "with ENOMEM";
    if (reason.find(name) == std::string::npos) return 15;
    if (geteuid() == 0) {
        if (reason.find("runs as root without CAP_IPC_LOCK") == std::string::npos) return 16;
        // Advice to run as root is no use to a process that already is root.
        if (result.why.remedy.find("as root") != std::string::npos) return 17;
    } else if (reason.find("no CAP_IPC_LOCK") == std::string::npos) {
        return 18;
    }
    return 0;
}

TEST(LockMemory, OverALimitLocksWhatItAllowsAndSaysWhy) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's mlock locks nothing and always succeeds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::_Exit(LockUnder(64 * 1024, ENOMEM)), testing::ExitedWithCode(0), "");
}

TEST(LockMemory, ALimitOfNothingIsEperm) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's mlock locks nothing and always succeeds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Linux answers EPERM when the limit is 0 and the capability is missing; going over a limit
    // above 0 gives ENOMEM, as in the test before.
    EXPECT_EXIT(std::_Exit(LockUnder(0, EPERM)), testing::ExitedWithCode(0), "");
}

TEST(LockMemory, WithinTheLimitAllIsLocked) {
    void* data = mmap(nullptr, 64 * 1024, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                      -1, 0);
    ASSERT_NE(data, MAP_FAILED);
    LockResult result = LockPages(static_cast<unsigned char*>(data), 64 * 1024);
    // 64 KiB is within the default limit of every user.
    EXPECT_EQ(result.locked, 64u * 1024) << result.why.reason;
    EXPECT_EQ(result.why.reason, "");
    munmap(data, 64 * 1024);
}

}  // namespace
}  // namespace hwcheck::lock_memory_test
