// SPDX-License-Identifier: Apache-2.0
// The SIGBUS of Linux's memory-failure handling, sent by the test to its own
// thread with rt_tgsigqueueinfo: the same siginfo a poisoned page gives.
#include "hwcheck/ram/memory_failure.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace hwcheck::memory_failure_test {
namespace {

const std::size_t kPage = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));

void SendToThisThread(int code, void* address, short lsb) {
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    info.si_signo = SIGBUS;
    info.si_code = code;
    info.si_addr = address;
    info.si_addr_lsb = lsb;
    // Delivered before the call returns to this thread.
    ASSERT_EQ(syscall(SYS_rt_tgsigqueueinfo, getpid(), syscall(SYS_gettid), SIGBUS, &info), 0)
        << std::strerror(errno);
}

// Pages filled with 0xa5, unmapped at the end.
class Pages {
public:
    explicit Pages(std::size_t count) : bytes_(count * kPage) {
        void* data = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                          -1, 0);
        EXPECT_NE(data, MAP_FAILED);
        data_ = static_cast<unsigned char*>(data);
        std::memset(data_, 0xa5, bytes_);
    }
    ~Pages() { munmap(data_, bytes_); }
    unsigned char* data() const { return data_; }
    std::size_t bytes() const { return bytes_; }
    // Every byte of page i is `value`.
    bool PageIs(std::size_t i, unsigned char value) const {
        for (std::size_t b = 0; b < kPage; ++b)
            if (data_[i * kPage + b] != value) return false;
        return true;
    }

private:
    std::size_t bytes_;
    unsigned char* data_;
};

TEST(MemoryFailure, TouchedPageIsReplacedAndRecordedOnAWorkerThread) {
    Pages pages(4);
    MemoryFailureGuard guard(pages.data(), pages.bytes());
    unsigned char* hit = pages.data() + kPage + 100;
    std::thread worker([&] { SendToThisThread(BUS_MCEERR_AR, hit, 12); });
    worker.join();
    EXPECT_TRUE(pages.PageIs(0, 0xa5));
    EXPECT_TRUE(pages.PageIs(1, 0x00));  // a fresh page where the lost one was
    EXPECT_TRUE(pages.PageIs(2, 0xa5));
    // The fresh page is usable memory.
    pages.data()[kPage] = 7;
    EXPECT_EQ(pages.data()[kPage], 7);
    ASSERT_EQ(guard.count(), 1u);
    MemoryFailure failure = guard.Failures().at(0);
    EXPECT_EQ(failure.address, reinterpret_cast<std::uintptr_t>(hit));
    EXPECT_EQ(failure.start, reinterpret_cast<std::uintptr_t>(pages.data() + kPage));
    EXPECT_EQ(failure.bytes, kPage);
    EXPECT_TRUE(failure.actionRequired);
    EXPECT_TRUE(failure.inTestMemory);
    // The engine's faults in that page are the failure's, the next page's not.
    std::vector<MemoryFailure> failures = guard.Failures();
    EXPECT_TRUE(LostToMemoryFailure(failure.start, failures));
    EXPECT_TRUE(LostToMemoryFailure(failure.start + kPage - 8, failures));
    EXPECT_FALSE(LostToMemoryFailure(failure.start + kPage, failures));
    EXPECT_FALSE(LostToMemoryFailure(failure.start - 8, failures));
}

TEST(MemoryFailure, UntouchedLossOfTwoPagesReplacesBothWithinTheMemory) {
    Pages pages(8);
    MemoryFailureGuard guard(pages.data(), pages.bytes());
    // The first 8 KiB boundary after the first page.
    std::uintptr_t base = reinterpret_cast<std::uintptr_t>(pages.data());
    std::uintptr_t pair = (base + kPage + 2 * kPage - 1) & ~(2 * kPage - 1);
    std::size_t first = (pair - base) / kPage;
    SendToThisThread(BUS_MCEERR_AO, reinterpret_cast<void*>(pair + kPage + 8), 13);
    for (std::size_t i = 0; i < 8; ++i)
        EXPECT_TRUE(pages.PageIs(i, i == first || i == first + 1 ? 0x00 : 0xa5)) << i;
    ASSERT_EQ(guard.count(), 1u);
    EXPECT_FALSE(guard.Failures()[0].actionRequired);
    EXPECT_EQ(guard.Failures()[0].bytes, 2 * kPage);
    // A huge page's loss at the memory's first page replaces only pages of
    // the memory, never what lies before it.
    Pages neighbour(1);
    SendToThisThread(BUS_MCEERR_AO, pages.data(), 21);
    EXPECT_EQ(guard.count(), 2u);
    EXPECT_EQ(guard.Failures()[1].start, base);
    EXPECT_LE(guard.Failures()[1].bytes, pages.bytes());
    EXPECT_TRUE(neighbour.PageIs(0, 0xa5));
}

TEST(MemoryFailure, UntouchedLossOutsideIsRecordedAndLeftAlone) {
    Pages pages(2), other(1);
    MemoryFailureGuard guard(pages.data(), pages.bytes());
    SendToThisThread(BUS_MCEERR_AO, other.data() + 8, 12);
    ASSERT_EQ(guard.count(), 1u);
    EXPECT_FALSE(guard.Failures()[0].inTestMemory);
    EXPECT_EQ(guard.Failures()[0].bytes, 0u);
    EXPECT_TRUE(other.PageIs(0, 0xa5));
    EXPECT_TRUE(pages.PageIs(0, 0xa5));
}

TEST(MemoryFailure, ManyAreCountedBeyondWhatIsKept) {
    Pages pages(1);
    MemoryFailureGuard guard(pages.data(), pages.bytes());
    for (std::size_t i = 0; i < MemoryFailureGuard::kRecorded + 5; ++i)
        SendToThisThread(BUS_MCEERR_AR, pages.data() + 8 * (i % 512), 12);
    EXPECT_EQ(guard.count(), MemoryFailureGuard::kRecorded + 5);
    EXPECT_EQ(guard.Failures().size(), MemoryFailureGuard::kRecorded);
}

TEST(MemoryFailure, GuardPutsBackTheHandlerBefore) {
    struct sigaction mine, seen;
    std::memset(&mine, 0, sizeof mine);
    mine.sa_handler = SIG_IGN;
    struct sigaction old;
    sigaction(SIGBUS, &mine, &old);
    {
        Pages pages(1);
        MemoryFailureGuard guard(pages.data(), pages.bytes());
        sigaction(SIGBUS, nullptr, &seen);
        EXPECT_TRUE(seen.sa_flags & SA_SIGINFO);
    }
    sigaction(SIGBUS, nullptr, &seen);
    EXPECT_EQ(seen.sa_handler, SIG_IGN);
    sigaction(SIGBUS, &old, nullptr);
}

void TouchLossOutside() {
    Pages pages(1);
    Pages other(1);
    MemoryFailureGuard guard(pages.data(), pages.bytes());
    SendToThisThread(BUS_MCEERR_AR, other.data(), 12);
}

void OtherBusError() {
    Pages pages(1);
    MemoryFailureGuard guard(pages.data(), pages.bytes());
    SendToThisThread(BUS_ADRERR, pages.data(), 0);
}

using MemoryFailureDeathTest = testing::Test;

TEST_F(MemoryFailureDeathTest, TouchedLossOutsideTheMemoryEndsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(TouchLossOutside(), testing::ExitedWithCode(1),
        "uncorrectable memory error at 0x[0-9a-f]+, outside the memory under test");
}

TEST_F(MemoryFailureDeathTest, OtherBusErrorsStillEndTheProcess) {
#if defined(__SANITIZE_ADDRESS__)
    // The handler the guard hands other bus errors back to is the
    // sanitizer's own, which reports and exits instead of dying of SIGBUS.
    GTEST_SKIP() << "AddressSanitizer handles SIGBUS itself";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(OtherBusError(), testing::KilledBySignal(SIGBUS), "");
}

}  // namespace
}  // namespace hwcheck::memory_failure_test
