// SPDX-License-Identifier: Apache-2.0
// The RAM test's engine through the shared library, on memory that works:
// every algorithm passes clean memory on both code paths, finds a bit that
// flips between a write and the read that checks it (at its address, in its
// bit), stops when the run flag says so, counts progress as it promises and
// turns away what it cannot test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "hwselftest_ram.h"
#include "ram_region.h"

namespace {

using hwselftest::test_support::kRamPaths;
using hwselftest::test_support::RamOptions;
using hwselftest::test_support::RamPathName;
using hwselftest::test_support::RamRegion;
using hwselftest::test_support::RamResult;

unsigned PhasesOf(std::uint32_t tests) {
    unsigned n = 0;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        if (tests & HWSELFTEST_RAM_TEST(a)) n += hwselftest_ram_phases(a);
    }
    return n;
}

// 64 blocks of 64 KiB: the walking march walks every bit in one pass.
constexpr std::size_t kCleanBytes = 4u << 20;

TEST(RamEngine, CleanMemoryPassesEveryAlgorithmInRepeatedPasses) {
    RamRegion region(kCleanBytes);
    for (std::uint32_t flags : kRamPaths) {
        for (std::uint32_t pass = 0; pass < 3; ++pass) {
            SCOPED_TRACE(testing::Message() << RamPathName(flags) << " pass " << pass);
            hwselftest_ram_options o = RamOptions(HWSELFTEST_RAM_ALL, flags);
            o.pass = pass;
            o.seed = hwselftest_ram_pass_seed(42, pass);
            RamResult r;
            ASSERT_EQ(hwselftest_ram_run(region.words(), region.bytes, &o, &r.result),
                      HWSELFTEST_RAM_OK);
            EXPECT_EQ(r.result.total, 0u);
            EXPECT_EQ(r.result.bit_mask, 0u);
            EXPECT_EQ(r.result.bytes, hwselftest_ram_planned_bytes(HWSELFTEST_RAM_ALL, region.bytes));
        }
    }
}

// Regions of one, two and three chunks and one of a block and a chunk: the
// edges of the blocks, of the halves block move copies, and of modulo-20's
// period.
TEST(RamEngine, SmallAndUnevenRegionsPassAndCountTheirBytes) {
    for (std::size_t bytes : {64u, 128u, 192u, 65536u + 64u, 20u * 64u}) {
        RamRegion region(bytes);
        for (std::uint32_t flags : kRamPaths) {
            SCOPED_TRACE(testing::Message() << bytes << " bytes, " << RamPathName(flags));
            hwselftest_ram_options o = RamOptions(HWSELFTEST_RAM_ALL, flags);
            std::uint64_t progressed = 0;
            o.user = &progressed;
            o.progress = [](void* user, std::uint64_t b) { *static_cast<std::uint64_t*>(user) += b; };
            RamResult r;
            ASSERT_EQ(hwselftest_ram_run(region.words(), bytes, &o, &r.result), HWSELFTEST_RAM_OK);
            EXPECT_EQ(r.result.total, 0u);
            EXPECT_EQ(r.result.bytes, hwselftest_ram_planned_bytes(HWSELFTEST_RAM_ALL, bytes));
            EXPECT_EQ(progressed, r.result.bytes);
        }
    }
}

// What the first phases leave in memory, on both paths, computed here from
// the documentation: a wrong value that a path writes and expects alike
// would pass every check of the engine itself.
TEST(RamEngine, WritePhasesLeaveTheDocumentedValues) {
    constexpr std::size_t kBytes = 256 * 1024;  // four blocks of 64 KiB
    RamRegion region(kBytes);
    const auto address_word = [](const std::uint64_t* w) {
        const auto a = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(w));
        return sizeof(void*) == 8 ? a : (a << 32 | a);
    };
    // The random words as docs/ram-algorithms.md defines them: stream s of
    // seed 99, word i.
    const auto random_word = [](std::uint64_t stream, std::uint64_t i) {
        std::uint64_t z = 99 ^ (stream * 0xD1B54A32D192ED03ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        std::uint64_t x = (z ^ (z >> 31)) + (i + 1) * 0x9E3779B97F4A7C15ull;
        x ^= x >> 31;
        x *= 0xBF58476D1CE4E5B9ull;
        return x ^ (x >> 29);
    };
    for (std::uint32_t flags : kRamPaths) {
        SCOPED_TRACE(RamPathName(flags));
        hwselftest_ram_options o = RamOptions(0, flags, 99);
        o.pass = 62;
        RamResult r;
        std::uint64_t* w = region.words();
        auto phase = [&](int algorithm, unsigned p) {
            ASSERT_EQ(hwselftest_ram_phase(w, kBytes, algorithm, p, &o, &r.result), HWSELFTEST_RAM_OK);
        };
        phase(HWSELFTEST_RAM_OWN_ADDRESS, 0);
        for (std::size_t i = 0; i < region.count(); ++i) ASSERT_EQ(w[i], address_word(w + i)) << i;
        phase(HWSELFTEST_RAM_OWN_ADDRESS, 2);
        for (std::size_t i = 0; i < region.count(); ++i) ASSERT_EQ(w[i], ~address_word(w + i)) << i;
        // Walking: the bit of block b in pass 62 is (b + 62) mod 64; phase 1
        // leaves its complement.
        phase(HWSELFTEST_RAM_MARCH_WALKING, 0);
        phase(HWSELFTEST_RAM_MARCH_WALKING, 1);
        for (std::size_t i = 0; i < region.count(); ++i) {
            ASSERT_EQ(w[i], ~(std::uint64_t{1} << ((i / 8192 + 62) % 64))) << i;
        }
        phase(HWSELFTEST_RAM_MARCH_SOLID, 0);
        phase(HWSELFTEST_RAM_MARCH_SOLID, 3);
        for (std::size_t i = 0; i < region.count(); ++i) ASSERT_EQ(w[i], ~std::uint64_t{0}) << i;
        // Narrow writes: one word everywhere, then the low or high halves
        // (chunks alternating, the first kind with the pass: 62 is even)
        // complemented, then the even or odd bytes.
        phase(HWSELFTEST_RAM_NARROW_WRITES, 0);
        const std::uint64_t p = w[0];
        for (std::size_t i = 0; i < region.count(); ++i) ASSERT_EQ(w[i], p) << i;
        phase(HWSELFTEST_RAM_NARROW_WRITES, 1);
        const std::uint64_t halves[2] = {0x00000000FFFFFFFFull, 0xFFFFFFFF00000000ull};
        const std::uint64_t bytes[2] = {0x00FF00FF00FF00FFull, 0xFF00FF00FF00FF00ull};
        for (std::size_t i = 0; i < region.count(); ++i) {
            ASSERT_EQ(w[i], p ^ halves[(i / 8) % 2]) << i;
        }
        phase(HWSELFTEST_RAM_NARROW_WRITES, 3);
        for (std::size_t i = 0; i < region.count(); ++i) {
            ASSERT_EQ(w[i], p ^ halves[(i / 8) % 2] ^ bytes[(i / 8) % 2]) << i;
        }
        // Random data: word i of stream 1, then their complements.
        phase(HWSELFTEST_RAM_RANDOM_DATA, 0);
        for (std::size_t i = 0; i < region.count(); ++i) ASSERT_EQ(w[i], random_word(1, i)) << i;
        phase(HWSELFTEST_RAM_RANDOM_DATA, 1);
        for (std::size_t i = 0; i < region.count(); ++i) ASSERT_EQ(w[i], ~random_word(1, i)) << i;
        // Modulo-20's phase 7: word 0 of stream 3 where i is 7 modulo 20,
        // its complement elsewhere.
        phase(HWSELFTEST_RAM_MODULO_20, 7);
        const std::uint64_t p20 = random_word(3, 0);
        for (std::size_t i = 0; i < region.count(); ++i) {
            ASSERT_EQ(w[i], i % 20 == 7 ? p20 : ~p20) << i;
        }
        // March random: word 0 of stream 2.
        phase(HWSELFTEST_RAM_MARCH_RANDOM, 0);
        for (std::size_t i = 0; i < region.count(); ++i) ASSERT_EQ(w[i], random_word(2, 0)) << i;
        // Block move: word i of stream 4; its first copy: the second half
        // repeats the first.
        phase(HWSELFTEST_RAM_BLOCK_MOVE, 0);
        for (std::size_t i = 0; i < region.count(); ++i) ASSERT_EQ(w[i], random_word(4, i)) << i;
        phase(HWSELFTEST_RAM_BLOCK_MOVE, 1);
        const std::size_t h = region.count() / 2;
        for (std::size_t i = 0; i < h; ++i) ASSERT_EQ(w[h + i], random_word(4, i)) << i;
        EXPECT_EQ(r.result.total, 0u);
    }
}

// A host barrier that flips one bit of one word after a chosen phase.
struct Flip {
    std::uint64_t* word;
    std::uint64_t bit;
    unsigned after_phase;
    unsigned calls = 0;
};

void FlipAtBarrier(void* user) {
    auto* f = static_cast<Flip*>(user);
    if (f->calls++ == f->after_phase) {
        volatile std::uint64_t* w = f->word;
        *w = *w ^ f->bit;
    }
}

struct FlipCase {
    int algorithm;
    unsigned after_phase;  // a phase whose data a later phase reads
    // Of the three places below, those whose flip a later phase reads:
    // block move copies over one half before it checks it.
    unsigned places = 7;
};

constexpr unsigned kLowerHalf = 3, kUpperHalf = 4;

// Every phase that leaves data for a later phase to check.
constexpr FlipCase kFlipCases[] = {
    {HWSELFTEST_RAM_OWN_ADDRESS, 0},  {HWSELFTEST_RAM_OWN_ADDRESS, 2},
    {HWSELFTEST_RAM_MARCH_SOLID, 0},  {HWSELFTEST_RAM_MARCH_SOLID, 1},
    {HWSELFTEST_RAM_MARCH_SOLID, 2},  {HWSELFTEST_RAM_MARCH_SOLID, 3},
    {HWSELFTEST_RAM_MARCH_SOLID, 4},  {HWSELFTEST_RAM_MARCH_WALKING, 0},
    {HWSELFTEST_RAM_MARCH_WALKING, 3}, {HWSELFTEST_RAM_MARCH_RANDOM, 1},
    {HWSELFTEST_RAM_MARCH_RANDOM, 4}, {HWSELFTEST_RAM_RANDOM_DATA, 0},
    {HWSELFTEST_RAM_RANDOM_DATA, 1},  {HWSELFTEST_RAM_BLOCK_MOVE, 0, kLowerHalf},
    {HWSELFTEST_RAM_BLOCK_MOVE, 1},   {HWSELFTEST_RAM_BLOCK_MOVE, 2, kUpperHalf},
    {HWSELFTEST_RAM_BLOCK_MOVE, 3},   {HWSELFTEST_RAM_BIT_FADE, 0},
    {HWSELFTEST_RAM_BIT_FADE, 1},     {HWSELFTEST_RAM_BIT_FADE, 3},
    {HWSELFTEST_RAM_BIT_FADE, 4},     {HWSELFTEST_RAM_NARROW_WRITES, 1},
    {HWSELFTEST_RAM_NARROW_WRITES, 3},
};

TEST(RamEngine, BitFlippedBetweenWriteAndVerifyIsFoundAtItsAddressAndBit) {
    constexpr std::size_t kBytes = 1u << 20;
    RamRegion region(kBytes);
    const std::size_t last = region.count() - 1;
    const struct {
        std::size_t word;
        unsigned bit;
    } kPlaces[] = {{0, 0}, {12345, 37}, {last, 63}};  // two in the lower half, one in the upper
    for (std::uint32_t flags : kRamPaths) {
        for (const FlipCase& c : kFlipCases) {
            for (unsigned p = 0; p < 3; ++p) {
                if ((c.places & (1u << p)) == 0) continue;
                const auto& place = kPlaces[p];
                SCOPED_TRACE(testing::Message()
                             << RamPathName(flags) << " " << hwselftest_ram_name(c.algorithm)
                             << " after phase " << c.after_phase << ", word " << place.word
                             << " bit " << place.bit);
                Flip flip{region.words() + place.word, std::uint64_t{1} << place.bit, c.after_phase};
                hwselftest_ram_options o = RamOptions(HWSELFTEST_RAM_TEST(c.algorithm), flags);
                o.barrier = FlipAtBarrier;
                o.user = &flip;
                RamResult r;
                EXPECT_EQ(hwselftest_ram_run(region.words(), kBytes, &o, &r.result),
                          HWSELFTEST_RAM_OK);
                EXPECT_GE(r.result.total, 1u);
                // The flipped word is the one fault; block move copies it
                // before it checks it, and reports that copy as a copy of it.
                std::size_t at_word = 0;
                for (std::size_t i = 0; i < r.result.stored; ++i) {
                    EXPECT_EQ(r[i].bits, flip.bit);
                    EXPECT_EQ(r[i].expected ^ r[i].actual, r[i].bits);
                    EXPECT_EQ(r[i].algorithm, static_cast<std::uint32_t>(c.algorithm));
                    EXPECT_GT(r[i].phase, c.after_phase);
                    const auto word = reinterpret_cast<std::uintptr_t>(flip.word);
                    if (r[i].kind == HWSELFTEST_RAM_FAULT_COPY) {
                        EXPECT_EQ(c.algorithm, HWSELFTEST_RAM_BLOCK_MOVE);
                        EXPECT_EQ(r[i].partner, word);
                        EXPECT_EQ(r[i].persistence, 0u);
                        continue;
                    }
                    ++at_word;
                    EXPECT_EQ(r[i].address, word);
                    // Flipped, it stays flipped until written.
                    EXPECT_EQ(r[i].persistence, HWSELFTEST_RAM_STAYS);
                    EXPECT_EQ(r[i].reread, r[i].actual);
                    // Own address in a 64-bit process: a bit of the address
                    // range makes the word another's address.
                    const bool looks_like_address = c.algorithm == HWSELFTEST_RAM_OWN_ADDRESS &&
                                                    sizeof(void*) == 8 && place.bit >= 3 &&
                                                    place.bit < 47;
                    EXPECT_EQ(r[i].kind, looks_like_address ? HWSELFTEST_RAM_FAULT_ADDRESS
                                                            : HWSELFTEST_RAM_FAULT_DATA);
                    EXPECT_EQ(r[i].partner, looks_like_address ? word ^ flip.bit : 0u);
                }
                const bool block_move = c.algorithm == HWSELFTEST_RAM_BLOCK_MOVE;
                EXPECT_EQ(at_word, 1u);
                EXPECT_EQ(r.result.bit_mask, flip.bit);
                EXPECT_EQ(r.result.bit_faults[place.bit], r.result.total);
                EXPECT_EQ(r.result.data_faults + r.result.address_faults, at_word);
                EXPECT_EQ(r.result.data_bit_mask | r.result.address_bit_mask, flip.bit);
                EXPECT_LE(r.result.total, block_move ? 2u : 1u);
            }
        }
    }
}

// Modulo-20 writes and checks within one phase: the bit flips when the
// writes of phase 0 are done (the first progress report of a region of one
// block: after its one sweep of writes).
TEST(RamEngine, Modulo20FindsABitFlippedBeforeItsCheck) {
    constexpr std::size_t kBytes = 65536;
    RamRegion region(kBytes);
    for (std::uint32_t flags : kRamPaths) {
        for (std::size_t word : {0u, 1u, 20u, 8191u}) {
            SCOPED_TRACE(testing::Message() << RamPathName(flags) << " word " << word);
            Flip flip{region.words() + word, std::uint64_t{1} << 9, 0};
            hwselftest_ram_options o = RamOptions(0, flags);
            o.progress = [](void* user, std::uint64_t) { FlipAtBarrier(user); };
            o.user = &flip;
            RamResult r;
            ASSERT_EQ(hwselftest_ram_phase(region.words(), kBytes, HWSELFTEST_RAM_MODULO_20, 0, &o,
                                           &r.result),
                      HWSELFTEST_RAM_OK);
            ASSERT_EQ(r.result.total, 1u);
            EXPECT_EQ(r[0].address, reinterpret_cast<std::uintptr_t>(flip.word));
            EXPECT_EQ(r[0].bits, flip.bit);
            EXPECT_EQ(r[0].phase, 0u);
        }
    }
}

// Every word wrong in one bit: all of them counted, the first ones listed in
// address order, the list no longer than its array.
TEST(RamEngine, FaultsBeyondTheListAreCountedByBit) {
    constexpr std::size_t kBytes = 256 * 1024;
    RamRegion region(kBytes);
    for (std::uint32_t flags : kRamPaths) {
        SCOPED_TRACE(RamPathName(flags));
        hwselftest_ram_options o = RamOptions(0, flags);
        RamResult r(10);
        ASSERT_EQ(hwselftest_ram_phase(region.words(), kBytes, HWSELFTEST_RAM_MARCH_SOLID, 0, &o,
                                       &r.result),
                  HWSELFTEST_RAM_OK);
        for (std::size_t i = 0; i < region.count(); ++i) region.words()[i] ^= std::uint64_t{1} << 5;
        ASSERT_EQ(hwselftest_ram_phase(region.words(), kBytes, HWSELFTEST_RAM_MARCH_SOLID, 5, &o,
                                       &r.result),
                  HWSELFTEST_RAM_OK);
        EXPECT_EQ(r.result.total, region.count());
        EXPECT_EQ(r.result.stored, 10u);
        EXPECT_EQ(r.result.bit_mask, std::uint64_t{1} << 5);
        for (unsigned b = 0; b < 64; ++b) {
            EXPECT_EQ(r.result.bit_faults[b], b == 5 ? region.count() : 0u) << "bit " << b;
        }
        for (std::size_t i = 0; i < 10; ++i) {
            EXPECT_EQ(r[i].address, reinterpret_cast<std::uintptr_t>(region.words() + i));
            EXPECT_EQ(r[i].expected, 0u);
            EXPECT_EQ(r[i].actual, std::uint64_t{1} << 5);
            EXPECT_EQ(r[i].phase, 5u);
        }
    }
}

// The run flag is read before every block: cleared during the first block's
// progress report, a phase ends after that block. A run that is stopped
// still meets the barrier once per phase, as the other threads do.
TEST(RamEngine, RunFlagStopsAfterTheBlockInWhichItWasCleared) {
    constexpr std::size_t kBytes = 1u << 20;
    RamRegion region(kBytes);
    for (std::uint32_t flags : kRamPaths) {
        for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
            SCOPED_TRACE(testing::Message() << RamPathName(flags) << " " << hwselftest_ram_name(a));
            struct State {
                volatile int run = 1;
                unsigned barriers = 0;
            } state;
            hwselftest_ram_options o = RamOptions(HWSELFTEST_RAM_TEST(a), flags);
            o.run_flag = &state.run;
            o.user = &state;
            o.progress = [](void* user, std::uint64_t) { static_cast<State*>(user)->run = 0; };
            o.barrier = [](void* user) { ++static_cast<State*>(user)->barriers; };
            RamResult r;
            EXPECT_EQ(hwselftest_ram_run(region.words(), kBytes, &o, &r.result),
                      HWSELFTEST_RAM_STOPPED);
            EXPECT_LE(r.result.bytes, 65536u);
            EXPECT_EQ(state.barriers, hwselftest_ram_phases(a));
        }
    }
}

TEST(RamEngine, BitFadeWaitEndsSoonAfterTheRunFlagIsCleared) {
    RamRegion region(4096);
    int run = 1;
    hwselftest_ram_options o = RamOptions(0, 0);
    o.bit_fade_ms = 60000;
    o.run_flag = &run;
    RamResult r;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::atomic_ref<int>(run).store(0);
    });
    const auto start = std::chrono::steady_clock::now();
    const int status =
        hwselftest_ram_phase(region.words(), region.bytes, HWSELFTEST_RAM_BIT_FADE, 1, &o, &r.result);
    const auto waited = std::chrono::steady_clock::now() - start;
    stopper.join();
    EXPECT_EQ(status, HWSELFTEST_RAM_STOPPED);
    EXPECT_LT(waited, std::chrono::seconds(5));
}

TEST(RamEngine, BitFadeWaitsTheTimeItIsGiven) {
    RamRegion region(4096);
    hwselftest_ram_options o = RamOptions(0, 0);
    o.bit_fade_ms = 100;
    RamResult r;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(hwselftest_ram_phase(region.words(), region.bytes, HWSELFTEST_RAM_BIT_FADE, 1, &o,
                                   &r.result),
              HWSELFTEST_RAM_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(95));
}

// The same pass seed writes the same data again, into any region; another
// seed other data.
TEST(RamEngine, RandomDataRepeatsWithItsSeed) {
    constexpr std::size_t kBytes = 64 * 1024;
    RamRegion a(kBytes), b(kBytes);
    auto write = [&](const RamRegion& region, std::uint64_t seed) {
        hwselftest_ram_options o = RamOptions(0, 0, seed);
        RamResult r;
        hwselftest_ram_phase(region.words(), kBytes, HWSELFTEST_RAM_RANDOM_DATA, 0, &o, &r.result);
        return std::vector<std::uint64_t>(region.words(), region.words() + region.count());
    };
    const std::uint64_t seed = hwselftest_ram_pass_seed(7, 3);
    EXPECT_EQ(write(a, seed), write(b, seed));
    EXPECT_NE(write(a, seed), write(b, hwselftest_ram_pass_seed(7, 4)));
    // The pass seed is splitmix64 of the run seed: its first value from 0.
    EXPECT_EQ(hwselftest_ram_pass_seed(0, 0), 0xE220A8397B1DCDAFull);
}

TEST(RamEngine, ArgumentsItCannotUseLeaveTheRegionAlone) {
    RamRegion region(8192);
    std::memset(region.words(), 0x5A, region.bytes);
    char* base = reinterpret_cast<char*>(region.words());
    hwselftest_ram_options o = RamOptions(HWSELFTEST_RAM_DEFAULT, 0);
    hwselftest_ram_options too_many = RamOptions(HWSELFTEST_RAM_ALL + 1, 0);
    // A reserved word is a later version's field: refused, not ignored.
    hwselftest_ram_options later = RamOptions(HWSELFTEST_RAM_DEFAULT, 0);
    later.reserved[7] = 1;
    hwselftest_ram_options unknown_flag = RamOptions(HWSELFTEST_RAM_DEFAULT, 0x80000000u);
    RamResult r;
    const struct {
        const char* what;
        void* region;
        std::size_t bytes;
        int algorithm;
        unsigned phase;
        const hwselftest_ram_options* options;
        hwselftest_ram_result* result;
    } kCases[] = {
        {"no region", nullptr, 4096, 0, 0, &o, &r.result},
        {"region off a 64-byte boundary", base + 8, 4096, 0, 0, &o, &r.result},
        {"no bytes", base, 0, 0, 0, &o, &r.result},
        {"bytes not whole chunks", base, 4096 - 8, 0, 0, &o, &r.result},
        {"algorithm below the first", base, 4096, -1, 0, &o, &r.result},
        {"algorithm past the last", base, 4096, HWSELFTEST_RAM_ALGORITHMS, 0, &o, &r.result},
        {"phase past the last", base, 4096, HWSELFTEST_RAM_OWN_ADDRESS, 4, &o, &r.result},
        {"no options", base, 4096, 0, 0, nullptr, &r.result},
        {"a reserved word of the options set", base, 4096, 0, 0, &later, &r.result},
        {"a flag the library does not know", base, 4096, 0, 0, &unknown_flag, &r.result},
        {"no result", base, 4096, 0, 0, &o, nullptr},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(hwselftest_ram_phase(c.region, c.bytes, c.algorithm, c.phase, c.options, c.result),
                  HWSELFTEST_RAM_INVALID_ARGUMENT)
            << c.what;
        if (c.algorithm == 0 && c.phase == 0) {
            EXPECT_EQ(hwselftest_ram_run(c.region, c.bytes, c.options, c.result),
                      HWSELFTEST_RAM_INVALID_ARGUMENT)
                << c.what;
        }
    }
    EXPECT_EQ(hwselftest_ram_run(base, 4096, &too_many, &r.result), HWSELFTEST_RAM_INVALID_ARGUMENT);
    EXPECT_EQ(hwselftest_ram_phases(-1), 0u);
    EXPECT_EQ(hwselftest_ram_name(HWSELFTEST_RAM_ALGORITHMS), nullptr);
    for (std::size_t i = 0; i < region.bytes; ++i) {
        ASSERT_EQ(static_cast<unsigned char>(base[i]), 0x5A) << "byte " << i;
    }
    EXPECT_EQ(r.result.bytes, 0u);
    EXPECT_EQ(PhasesOf(0), 0u);
}

// The check of a whole run refuses whatever one thread's call would refuse,
// names the region it refused, and touches no memory: most regions below
// are addresses no page backs.
TEST(RamEngine, CheckRunRefusesWhatAnyThreadsRunWouldRefuse) {
    RamRegion region(3 * 4096);
    char* base = reinterpret_cast<char*>(region.words());
    char* top = reinterpret_cast<char*>(~std::uintptr_t{63});  // the last 64 bytes there are
    const hwselftest_ram_options good = RamOptions(HWSELFTEST_RAM_DEFAULT, 0);
    hwselftest_ram_options bad_tests = good, bad_flags = good, bad_reserved = good;
    bad_tests.tests = HWSELFTEST_RAM_ALL + 1;
    bad_flags.flags = 0x100;
    bad_reserved.reserved[0] = 5;
    constexpr std::size_t kOptions = ~std::size_t{0};  // stands for "count"
    const struct {
        const char* what;
        std::vector<void*> starts;
        std::vector<std::size_t> sizes;
        const hwselftest_ram_options* options;
        std::size_t refused;  // the region refused, kOptions for the options, or 0 for OK
        bool ok;
    } kCases[] = {
        {"three regions side by side", {base, base + 4096, base + 8192}, {4096, 4096, 4096}, &good, 0, true},
        {"one region", {base}, {3 * 4096}, &good, 0, true},
        {"the last 64 bytes of the address space", {top}, {64}, &good, 0, true},
        {"a region past the end of the address space", {base, top}, {64, 128}, &good, 1, false},
        {"the second region off its boundary", {base, base + 4096 + 8}, {4096, 64}, &good, 1, false},
        {"the third region of no bytes", {base, base + 4096, base + 8192}, {4096, 4096, 0}, &good, 2, false},
        {"the first region not whole chunks", {base}, {100}, &good, 0, false},
        {"a region inside another", {base, base + 4096}, {3 * 4096, 64}, &good, 1, false},
        {"a region over the start of another", {base + 4096, base}, {4096, 4096 + 64}, &good, 1, false},
        {"one region twice", {base, base}, {4096, 4096}, &good, 1, false},
        {"no region", {nullptr}, {4096}, &good, 0, false},
        {"tests past the last algorithm", {base}, {4096}, &bad_tests, kOptions, false},
        {"an unknown flag", {base}, {4096}, &bad_flags, kOptions, false},
        {"a reserved word set", {base}, {4096}, &bad_reserved, kOptions, false},
        {"no options", {base}, {4096}, nullptr, kOptions, false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const std::size_t count = c.starts.size();
        std::size_t bad = 12345;
        EXPECT_EQ(hwselftest_ram_check_run(c.starts.data(), c.sizes.data(), count, c.options, &bad),
                  c.ok ? HWSELFTEST_RAM_OK : HWSELFTEST_RAM_INVALID_ARGUMENT);
        if (c.ok) {
            EXPECT_EQ(bad, 12345u) << "left alone";
        } else {
            EXPECT_EQ(bad, c.refused == kOptions ? count : c.refused);
        }
        // A region the check refuses on its own is one run refuses too (a
        // region it accepts on its own is not run here: no page backs most).
        RamResult r;
        for (std::size_t i = 0; i < count; ++i) {
            const int alone = hwselftest_ram_check_run(&c.starts[i], &c.sizes[i], 1, c.options, nullptr);
            if (alone != HWSELFTEST_RAM_OK) {
                EXPECT_EQ(hwselftest_ram_run(c.starts[i], c.sizes[i], c.options, &r.result),
                          HWSELFTEST_RAM_INVALID_ARGUMENT)
                    << "region " << i;
            }
        }
    }
    void* one[] = {base};
    std::size_t size[] = {4096};
    std::size_t bad = 7;
    EXPECT_EQ(hwselftest_ram_check_run(one, size, 0, &good, &bad), HWSELFTEST_RAM_INVALID_ARGUMENT);
    EXPECT_EQ(hwselftest_ram_check_run(nullptr, size, 1, &good, nullptr), HWSELFTEST_RAM_INVALID_ARGUMENT);
    EXPECT_EQ(hwselftest_ram_check_run(one, nullptr, 1, &good, nullptr), HWSELFTEST_RAM_INVALID_ARGUMENT);
    // Accepted, a run of the real region really works.
    RamResult r;
    EXPECT_EQ(hwselftest_ram_run(base, 3 * 4096, &good, &r.result), HWSELFTEST_RAM_OK);
    EXPECT_EQ(r.result.total, 0u);
}

// The planned bytes follow run's own refusals and never wrap: a figure that
// does not fit in 64 bits is UINT64_MAX, one that fits is exact.
TEST(RamEngine, PlannedBytesRefuseWhatRunRefusesAndDoNotWrap) {
    EXPECT_EQ(hwselftest_ram_planned_bytes(HWSELFTEST_RAM_ALL + 1, 4096), 0u);
    EXPECT_EQ(hwselftest_ram_planned_bytes(0x80000000u | HWSELFTEST_RAM_DEFAULT, 4096), 0u);
    EXPECT_EQ(hwselftest_ram_planned_bytes(HWSELFTEST_RAM_DEFAULT, 0), 0u);
    EXPECT_EQ(hwselftest_ram_planned_bytes(HWSELFTEST_RAM_DEFAULT, 4096 + 8), 0u);
    EXPECT_EQ(hwselftest_ram_planned_bytes(0, 4096), 0u);
    const std::size_t largest = ~std::size_t{0} / 64 * 64;
    std::uint64_t sum = 0;
    bool fits = true;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        // Each algorithm alone: at most 40 times the size, 4 KiB exactly so.
        const std::uint64_t small = hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(a), 4096);
        EXPECT_GE(small, 4096u) << hwselftest_ram_name(a);
        EXPECT_LE(small, 40u * 4096) << hwselftest_ram_name(a);
        const std::uint64_t one = hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(a), largest);
        if (one == ~std::uint64_t{0} || one > ~std::uint64_t{0} - sum) {
            fits = false;
        } else {
            sum += one;
        }
    }
    const std::uint64_t all = hwselftest_ram_planned_bytes(HWSELFTEST_RAM_ALL, largest);
    EXPECT_EQ(all, fits ? sum : ~std::uint64_t{0});
    if constexpr (sizeof(std::size_t) == 8) {
        EXPECT_EQ(all, ~std::uint64_t{0});
        EXPECT_EQ(hwselftest_ram_planned_bytes(HWSELFTEST_RAM_TEST(HWSELFTEST_RAM_OWN_ADDRESS),
                                               static_cast<std::size_t>(std::uint64_t{1} << 40)),
                  std::uint64_t{4} << 40);
    }
}

}  // namespace
