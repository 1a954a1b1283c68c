// SPDX-License-Identifier: Apache-2.0
// Faults the processor really sees, made under the RAM test's engine, and
// which algorithms find them:
// - an address-decoder fault: two virtual pages of the tested memory mapped
//   onto one physical page (a memfd mapped twice), within one region and
//   across the regions of two threads;
// - a stuck bit: a word on a page kept inaccessible, whose every access runs
//   as a single step after which the trap forces the bit to its stuck value;
// - a transition fault: on such a page, a bit that cannot rise from 0 to 1
//   (the trap reads the word before each access and clears the bit again if
//   the access set it);
// - an inversion coupling: every write to an aggressor word (on such a page)
//   flips a bit of a victim word on another page, below or above it;
// - a wrong read: the first read of a word (on such a page) gives one bit
//   flipped, the word itself stays right.
// Each found fault must also say what kind it is and whether it stays.
// Every case runs on both code paths. The table below is the one of
// docs/ram-algorithms.md; a found fault must lie where it was made.
//
// Under wine (the DLL's build) the aliased pages need a memfd, which it has
// not, and every trapped access costs far more: there the cell faults run
// on the algorithms with a vector path of their own, on the fastest path
// (the baseline path is the Linux i386 build's, tested there).
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <sys/mman.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "common/access_trap.h"
#include "common/pages.h"
#include "hwselftest_ram.h"
#include "ram_region.h"

namespace {

using hwselftest::test_support::AccessFault;
using hwselftest::test_support::AccessTrap;
using hwselftest::test_support::kRamPaths;
using hwselftest::test_support::PageAccess;
using hwselftest::test_support::PageSize;
using hwselftest::test_support::RamOptions;
using hwselftest::test_support::RamPathName;
using hwselftest::test_support::RamResult;
using hwselftest::test_support::SetPageAccess;
using hwselftest::test_support::ThreadBarrier;

#if !defined(_WIN32)
// Pages of anonymous memory with two of them replaced by one shared page.
class AliasedPages {
public:
    AliasedPages(std::size_t pages, std::size_t first, std::size_t second)
        : bytes_(pages * PageSize()) {
        base_ = static_cast<char*>(
            mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (base_ == MAP_FAILED) throw std::runtime_error("mmap");
        fd_ = memfd_create("ram-alias", 0);
        if (fd_ < 0 || ftruncate(fd_, static_cast<off_t>(PageSize())) != 0) {
            throw std::runtime_error("memfd");
        }
        for (std::size_t page : {first, second}) {
            if (mmap(base_ + page * PageSize(), PageSize(), PROT_READ | PROT_WRITE,
                     MAP_SHARED | MAP_FIXED, fd_, 0) == MAP_FAILED) {
                throw std::runtime_error("mmap of the memfd");
            }
        }
    }
    ~AliasedPages() {
        munmap(base_, bytes_);
        close(fd_);
    }
    AliasedPages(const AliasedPages&) = delete;
    AliasedPages& operator=(const AliasedPages&) = delete;

    char* page(std::size_t i) const { return base_ + i * PageSize(); }
    std::size_t bytes() const { return bytes_; }

private:
    std::size_t bytes_;
    char* base_;
    int fd_ = -1;
};

bool OnPage(std::uint64_t address, const char* page) {
    const auto start = reinterpret_cast<std::uintptr_t>(page);
    return address >= start && address < start + PageSize();
}
#endif

// --- the emulated cell faults ------------------------------------------------

struct CellFault {
    char* page = nullptr;             // the trapped page
    volatile std::uint64_t* stuck = nullptr;
    std::uint64_t stuck_mask = 0, stuck_value = 0;
    volatile std::uint64_t* slow = nullptr;  // its bit cannot rise
    std::uint64_t slow_mask = 0, slow_before = 0;
    std::uintptr_t aggressor = 0;     // 16-byte aligned
    volatile std::uint64_t* victim = nullptr;
    std::uint64_t victim_mask = 0;
    bool aggressor_written = false;
    std::uintptr_t once = 0;          // 16-byte aligned; its first read is wrong
    std::uint64_t once_mask = 0;
    bool once_pending = false, once_done = false;
};

CellFault g_cell;

void FlipOnce() {
    auto* word = reinterpret_cast<volatile std::uint64_t*>(g_cell.once);
    *word = *word ^ g_cell.once_mask;
}

// An access of up to 16 bytes at `address` writes the aggressor's first
// byte: in the 32-bit baseline a word is written in two halves, and only the
// first one couples, so that one word write flips the victim once.
bool WritesAggressor(const AccessFault& f) {
    return f.write && f.address <= g_cell.aggressor && (f.address & ~std::uintptr_t{15}) ==
                                                           (g_cell.aggressor & ~std::uintptr_t{15});
}

bool OnCellFault(const AccessFault& f) {
    const auto start = reinterpret_cast<std::uintptr_t>(g_cell.page);
    if (f.address < start || f.address >= start + PageSize()) return false;
    SetPageAccess(g_cell.page, PageSize(), PageAccess::kReadWrite);
    g_cell.aggressor_written = g_cell.aggressor != 0 && WritesAggressor(f);
    if (g_cell.slow != nullptr) g_cell.slow_before = *g_cell.slow;
    // A read that starts at the word sees its low byte, where the bit is:
    // the bit flipped for that one access.
    if (g_cell.once != 0 && !g_cell.once_done && !f.write && f.address == g_cell.once) {
        FlipOnce();
        g_cell.once_pending = true;
    }
    return true;
}

void ApplyStuck() {
    if (g_cell.stuck != nullptr) {
        *g_cell.stuck = (*g_cell.stuck & ~g_cell.stuck_mask) | g_cell.stuck_value;
    }
}

bool OnCellStep() {
    ApplyStuck();
    if (g_cell.slow != nullptr && (g_cell.slow_before & g_cell.slow_mask) == 0) {
        *g_cell.slow = *g_cell.slow & ~g_cell.slow_mask;
    }
    if (g_cell.aggressor_written) *g_cell.victim = *g_cell.victim ^ g_cell.victim_mask;
    g_cell.aggressor_written = false;
    if (g_cell.once_pending) {
        FlipOnce();
        g_cell.once_pending = false;
        g_cell.once_done = true;
    }
    SetPageAccess(g_cell.page, PageSize(), PageAccess::kNone);
    return true;
}

enum Fault {
    kAliasOneRegion,
    kStuckAt0,
    kStuckAt1,
    kTransitionUp,
    kCouplingBelow,
    kCouplingAbove,
    kReadOnce,
    kFaults
};
const char* const kFaultNames[kFaults] = {"alias",          "stuck-at-0",     "stuck-at-1",
                                          "transition-up",  "coupling-below", "coupling-above",
                                          "read-once"};

// What the rewrite and rereads after a fault make of each: a stuck bit and
// one that cannot rise come back wrong after a rewrite, a coupled victim and
// an aliased word hold a rewrite, a wrong read is right when read again.
constexpr std::uint32_t kPersistence[kFaults] = {
    HWSELFTEST_RAM_STAYS, HWSELFTEST_RAM_STUCK, HWSELFTEST_RAM_STUCK, HWSELFTEST_RAM_STUCK,
    HWSELFTEST_RAM_STAYS, HWSELFTEST_RAM_STAYS, HWSELFTEST_RAM_ONCE};

// Which algorithm finds which fault (docs/ram-algorithms.md), per algorithm
// in HWSELFTEST_RAM_ order: own address, the three marches, modulo-20, random
// data, block move, bit fade, narrow writes. kMay: found or not depending on
// the data or on where the cells lie (block move writes one random polarity,
// and a coupled aggressor an even number of times), so not a claim either
// way. Narrow writes toggles, in pass 0, the low half and the even bytes of
// the words in even chunks and the high half and odd bytes in odd chunks:
// the faulty bits below lie among those; two addresses a whole number of
// chunk pairs apart hold the same data, so it sees no alias.
enum Finds { kNo, kYes, kMay };
constexpr Finds kFinds[kFaults][HWSELFTEST_RAM_ALGORITHMS] = {
    /* alias          */ {kYes, kYes, kYes, kYes, kYes, kYes, kYes, kNo, kNo},
    /* stuck-at-0     */ {kYes, kYes, kYes, kYes, kYes, kYes, kMay, kYes, kYes},
    /* stuck-at-1     */ {kYes, kYes, kYes, kYes, kYes, kYes, kMay, kYes, kYes},
    /* transition-up  */ {kYes, kYes, kYes, kYes, kYes, kYes, kMay, kYes, kYes},
    /* coupling-below */ {kYes, kYes, kYes, kYes, kYes, kYes, kMay, kYes, kYes},
    /* coupling-above */ {kNo, kYes, kYes, kYes, kNo, kYes, kMay, kNo, kYes},
    /* read-once      */ {kYes, kYes, kYes, kYes, kYes, kYes, kYes, kYes, kYes},
};

// The counts by kind and persistence add up to the whole.
void ExpectCountsAddUp(const hwselftest_ram_result& r) {
    EXPECT_EQ(r.data_faults + r.address_faults + r.copy_faults, r.total);
    EXPECT_EQ(r.persistence[0], r.copy_faults);
    EXPECT_EQ(r.persistence[0] + r.persistence[1] + r.persistence[2] + r.persistence[3], r.total);
}

// Modulo-20 and random data check in baseline code on every path.
bool HasVectorPath(int algorithm) {
    return algorithm != HWSELFTEST_RAM_MODULO_20 && algorithm != HWSELFTEST_RAM_RANDOM_DATA;
}

constexpr std::size_t kPages = 8;
constexpr std::size_t kTrapped = 4;

// Runs one algorithm with the fault in place; the region's faults.
RamResult RunWithFault(Fault fault, int algorithm, std::uint32_t flags) {
    RamResult r(4096);
    hwselftest_ram_options o = RamOptions(HWSELFTEST_RAM_TEST(algorithm), flags);
#if !defined(_WIN32)
    if (fault == kAliasOneRegion) {
        // Four pages apart: 2048 words, not a multiple of modulo-20's period
        // (at which its cells would always hold the same value).
        AliasedPages pages(kPages, 1, 5);
        hwselftest_ram_run(pages.page(0), pages.bytes(), &o, &r.result);
        // Block move copies what it read from an aliased page elsewhere:
        // those are copies, of a word on one of the pages.
        std::uint64_t address_bits = 0;
        for (std::size_t i = 0; i < r.result.stored; ++i) {
            const std::uint64_t at = r[i].kind == HWSELFTEST_RAM_FAULT_COPY ? r[i].partner : r[i].address;
            EXPECT_TRUE(OnPage(at, pages.page(1)) || OnPage(at, pages.page(5))) << std::hex << at;
            if (r[i].kind == HWSELFTEST_RAM_FAULT_COPY) {
                EXPECT_EQ(algorithm, HWSELFTEST_RAM_BLOCK_MOVE);
                continue;
            }
            EXPECT_EQ(r[i].persistence, HWSELFTEST_RAM_STAYS);
            // Own address names the other page's word as its partner and
            // keeps the fault out of the data bits.
            if (algorithm == HWSELFTEST_RAM_OWN_ADDRESS) {
                EXPECT_EQ(r[i].kind, HWSELFTEST_RAM_FAULT_ADDRESS);
                const std::uint64_t distance = 4 * PageSize();
                EXPECT_TRUE(r[i].partner == r[i].address + distance ||
                            r[i].partner == r[i].address - distance)
                    << std::hex << r[i].address << " " << r[i].partner;
                address_bits |= r[i].address ^ r[i].partner;
            } else {
                EXPECT_EQ(r[i].kind, HWSELFTEST_RAM_FAULT_DATA);
            }
        }
        if (algorithm == HWSELFTEST_RAM_OWN_ADDRESS) {
            EXPECT_EQ(r.result.address_faults, r.result.total);
            EXPECT_EQ(r.result.data_faults, 0u);
            EXPECT_EQ(r.result.data_bit_mask, 0u);
            EXPECT_EQ(r.result.address_bit_mask, address_bits);
        }
        ExpectCountsAddUp(r.result);
        return r;
    }
#endif
    hwselftest::test_support::Pages pages(kPages);
    auto* words = reinterpret_cast<std::uint64_t*>(pages.data());
    const std::size_t per_page = PageSize() / 8;
    g_cell = CellFault{};
    g_cell.page = pages.data() + kTrapped * PageSize();
    std::uintptr_t where = 0;
    std::uint64_t mask = 0;
    if (fault == kStuckAt0 || fault == kStuckAt1) {
        g_cell.stuck = words + kTrapped * per_page + 37;
        g_cell.stuck_mask = mask = std::uint64_t{1} << (fault == kStuckAt0 ? 17 : 50);
        g_cell.stuck_value = fault == kStuckAt1 ? mask : 0;
        where = reinterpret_cast<std::uintptr_t>(g_cell.stuck);
        ApplyStuck();
    } else if (fault == kTransitionUp) {
        g_cell.slow = words + kTrapped * per_page + 200;
        g_cell.slow_mask = mask = std::uint64_t{1} << 29;
        *g_cell.slow = 0;
        where = reinterpret_cast<std::uintptr_t>(g_cell.slow);
    } else if (fault == kReadOnce) {
        g_cell.once = reinterpret_cast<std::uintptr_t>(words + kTrapped * per_page + 64);
        g_cell.once_mask = mask = std::uint64_t{1} << 5;
        where = g_cell.once;
    } else {
        g_cell.aggressor = reinterpret_cast<std::uintptr_t>(words + kTrapped * per_page + 64);
        g_cell.victim = words + (fault == kCouplingBelow ? 2 : 6) * per_page + 100;
        g_cell.victim_mask = mask = std::uint64_t{1} << 44;
        where = reinterpret_cast<std::uintptr_t>(g_cell.victim);
    }
    {
        AccessTrap trap(OnCellFault, OnCellStep);
        SetPageAccess(g_cell.page, PageSize(), PageAccess::kNone);
        hwselftest_ram_run(pages.data(), pages.bytes(), &o, &r.result);
        SetPageAccess(g_cell.page, PageSize(), PageAccess::kReadWrite);
    }
    // Every fault is at the faulty word, or (block move) a copy of it.
    for (std::size_t i = 0; i < r.result.stored; ++i) {
        EXPECT_EQ(r[i].bits, mask);
        if (r[i].kind == HWSELFTEST_RAM_FAULT_COPY) {
            EXPECT_EQ(algorithm, HWSELFTEST_RAM_BLOCK_MOVE);
            EXPECT_EQ(r[i].partner, where);
            EXPECT_EQ(r[i].persistence, 0u);
            continue;
        }
        EXPECT_EQ(r[i].address, where);
        if (r[i].kind == HWSELFTEST_RAM_FAULT_ADDRESS) {
            // Own address in a 64-bit process, one bit below 2^47: the word
            // holds what another word's address would be. That word lies
            // outside the region, so the fault is only read again.
            EXPECT_EQ(algorithm, HWSELFTEST_RAM_OWN_ADDRESS);
            EXPECT_EQ(sizeof(void*), 8u);
            EXPECT_EQ(r[i].partner, r[i].address ^ mask);
            EXPECT_EQ(r[i].persistence, HWSELFTEST_RAM_STAYS);
        } else {
            EXPECT_EQ(r[i].kind, HWSELFTEST_RAM_FAULT_DATA);
            EXPECT_EQ(r[i].persistence, kPersistence[fault]);
        }
        // A wrong read is right when read again; the others stay wrong.
        EXPECT_EQ(r[i].reread, fault == kReadOnce ? r[i].expected : r[i].actual);
    }
    if (r.result.total != 0) {
        EXPECT_EQ(r.result.bit_mask, mask);
    }
    if (fault == kReadOnce) {
        EXPECT_EQ(r.result.total, 1u);
    }
    ExpectCountsAddUp(r.result);
    return r;
}

class RamFaultMatrix : public testing::TestWithParam<int> {};

// One fault per test, so that the slow trapped accesses of the five run side
// by side.
TEST_P(RamFaultMatrix, FoundByTheAlgorithmsThatCatchIt) {
    const int f = GetParam();
    for (std::uint32_t flags : kRamPaths) {
#if defined(_WIN32)
        if (flags != 0) continue;
#endif
        std::string row = std::string(RamPathName(flags)) + " " + kFaultNames[f] + ":";
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
            // Every access to a trapped page costs two signals: the
            // algorithms without a path of their own run once.
            if (flags != 0 && f != kAliasOneRegion && !HasVectorPath(a)) continue;
#if defined(_WIN32)
            if (!HasVectorPath(a)) continue;
#endif
            SCOPED_TRACE(testing::Message() << RamPathName(flags) << ", " << kFaultNames[f] << ", "
                                            << hwselftest_ram_name(a));
            const RamResult r = RunWithFault(static_cast<Fault>(f), a, flags);
            if (kFinds[f][a] != kMay) {
                EXPECT_EQ(r.result.total != 0, kFinds[f][a] == kYes) << r.result.total << " faults";
            }
            row += std::string(" ") + hwselftest_ram_name(a) + "=" + std::to_string(r.result.total);
        }
        // The faults each algorithm found, for the documentation's table.
        std::printf("%s\n", row.c_str());
    }
}

#if defined(_WIN32)
constexpr int kFirstFault = kStuckAt0;
#else
constexpr int kFirstFault = kAliasOneRegion;
#endif
INSTANTIATE_TEST_SUITE_P(Faults, RamFaultMatrix, testing::Range(kFirstFault, static_cast<int>(kFaults)),
                         [](const testing::TestParamInfo<int>& info) {
                             std::string name = kFaultNames[info.param];
                             for (char& c : name) {
                                 if (c == '-') c = '_';
                             }
                             return name;
                         });

#if !defined(_WIN32)
// Two threads, each with its own region; a page of the first region and one
// of the second are one physical page. With the barrier between phases every
// write of the own-address test is done before any check, so one thread's
// check finds the other's addresses.
TEST(RamFaultInjection, AliasAcrossTwoThreadsRegionsIsFoundByOwnAddress) {
    constexpr std::size_t kRegionPages = 8;
    for (std::uint32_t flags : kRamPaths) {
        SCOPED_TRACE(RamPathName(flags));
        AliasedPages pages(2 * kRegionPages, 3, kRegionPages + 5);
        ThreadBarrier barrier(2);
        RamResult results[2];
        std::thread threads[2];
        for (int t = 0; t < 2; ++t) {
            threads[t] = std::thread([&, t] {
                hwselftest_ram_options o = RamOptions(HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS), flags);
                o.barrier = ThreadBarrier::Callback;
                o.user = &barrier;
                hwselftest_ram_run(pages.page(t * kRegionPages), kRegionPages * PageSize(), &o,
                                   &results[t].result);
            });
        }
        for (std::thread& t : threads) t.join();
        const std::uint64_t distance = (kRegionPages + 5 - 3) * PageSize();
        std::uint64_t total = 0;
        for (int t = 0; t < 2; ++t) {
            const RamResult& r = results[t];
            total += r.result.total;
            const char* own = pages.page(t == 0 ? 3 : kRegionPages + 5);
            for (std::size_t i = 0; i < r.result.stored; ++i) {
                EXPECT_TRUE(OnPage(r[i].address, own)) << "thread " << t;
                // The word holds what the other thread wrote to its alias.
                const std::uint64_t other = t == 0 ? r[i].address + distance : r[i].address - distance;
                const std::uint64_t invert = r[i].phase >= 2 ? ~std::uint64_t{0} : 0;
                const std::uint64_t word =
                    sizeof(void*) == 8 ? other : (other << 32 | (other & 0xFFFFFFFFu));
                EXPECT_EQ(r[i].actual, word ^ invert);
                // An address fault whose partner is that word, and no data
                // fault.
                EXPECT_EQ(r[i].kind, HWSELFTEST_RAM_FAULT_ADDRESS);
                EXPECT_EQ(r[i].partner, other);
                EXPECT_EQ(r[i].persistence, HWSELFTEST_RAM_STAYS);
            }
        }
        // Both phases of checks find a whole page of words.
        EXPECT_EQ(total, 2 * PageSize() / 8);
        for (const RamResult& r : results) {
            EXPECT_EQ(r.result.data_faults, 0u);
            EXPECT_EQ(r.result.address_faults, r.result.total);
            // The address bits of every fault are counted, no data bit.
            EXPECT_EQ(r.result.data_bit_mask, 0u);
            for (std::size_t i = 0; i < r.result.stored; ++i) {
                const std::uint64_t lines = r[i].address ^ r[i].partner;
                EXPECT_EQ(r.result.address_bit_mask & lines, lines);
            }
        }
    }
}

#endif

}  // namespace
