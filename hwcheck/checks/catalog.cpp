// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/checks/catalog.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "cpu/cpu_tests.h"
#include "memory/mem_tests.h"

namespace hwcheck {
namespace {

// A CPU test's method, probe and item name come from the library's list of
// the six (cpu/cpu_tests.h), by walk position.
constexpr TestEntry Cpu(std::string_view name, std::string_view description, std::size_t step,
                        std::string_view extension) {
    // kTests is constexpr, so a step past the end of kCpuTests stops the build instead of reading
    // stray memory.
    const hwselftest::CpuExtensionTest& test = hwselftest::kCpuTests[step];
    // memCode is not set here and keeps its default, MEM_CMD_STUCK_ADDR, so the code of an entry
    // means something only once its kind is known to be kMemory.
    return {name,     TestKind::kCpu, description, test.itemName, test.run, nullptr,
            extension, test.probe};
}

// A memory test's method and item name come from the library's list of the
// fourteen (memory/mem_tests.h); hwcheck adds the short name and description.
constexpr TestEntry Mem(std::string_view name, std::string_view description,
                        HardwareDetect::MemCommandCode code) {
    // The command code serves directly as the index, so this relies on kMemTests being laid out by
    // code.
    const hwselftest::MemTest& test = hwselftest::kMemTests[code];
    return {name, TestKind::kMemory, description, test.itemName, nullptr, test.run, {}, nullptr,
            code};
}

// Being constexpr, the table can be checked by the two static assertions below. The position of an
// entry matters too: the human output uses it to sort skipped extensions in among the tests that
// ran.
constexpr TestEntry kTests[] = {
    Cpu("sse", "SSE loads, sets and stores of single-precision vectors", 0, "SSE"),
    Cpu("sse2", "SSE2 double-precision vector arithmetic", 1, "SSE2"),
    Cpu("sse3", "SSE3 alternating add and subtract (ADDSUBPD)", 2, "SSE3"),
    Cpu("ssse3", "SSSE3 absolute values, horizontal arithmetic, multiply-add", 3, "SSSE3"),
    Cpu("sse4.1", "SSE4.1 blend, dot product, extract, insert, compare, min/max", 4, "SSE4.1"),
    Cpu("sse4.2", "SSE4.2 string compare, POPCNT and CRC-32C", 5, "SSE4.2"),

    Mem("stuck-addr", "every word reads back a constant written to it",
        HardwareDetect::MEM_CMD_STUCK_ADDR),
    Mem("random", "two copies of random data stay equal",
        HardwareDetect::MEM_CMD_RANDOM),
    Mem("arith", "two copies stay equal under add, subtract, multiply, divide",
        HardwareDetect::MEM_CMD_ARITH_OPERATION),
    Mem("logic", "two copies stay equal under and, or, xor",
        HardwareDetect::MEM_CMD_LOGIC_OPERATION),
    Mem("line-seq", "an ascending sequence from a random start survives",
        HardwareDetect::MEM_CMD_LINE_SEQ),
    Mem("solid-bits", "alternating all-ones and all-zeros words survive",
        HardwareDetect::MEM_CMD_SOLID_HIGH_BITS),
    Mem("block-seq", "a block of zero bytes survives",
        HardwareDetect::MEM_CMD_BLOCK_SEQ),
    Mem("board", "checkerboard words 0x55555555 and 0xAAAAAAAA survive",
        HardwareDetect::MEM_CMD_BOARD),
    Mem("bit-spread", "words with two spread bits and their complements survive",
        HardwareDetect::MEM_CMD_BIT_SPREAD),
    Mem("bit-flip", "a bit and its complement, flipped over eight passes, survive",
        HardwareDetect::MEM_CMD_BIT_FLIP),
    Mem("bit1-walk", "words with bit 0 alone clear survive",
        HardwareDetect::MEM_CMD_BIT1_WALK),
    Mem("bit0-walk", "words with bit 0 alone set survive",
        HardwareDetect::MEM_CMD_BIT0_WALK),
    Mem("8bit-random", "random words written byte by byte match whole-word writes",
        HardwareDetect::MEM_CMD_8BIT_RANDOM),
    Mem("16bit-random", "random words written 16 bits at a time match whole-word writes",
        HardwareDetect::MEM_CMD_16BIT_RANDOM),
};

// The memory tests, all fourteen, in command-code order after the six CPU
// tests.
constexpr bool MemoryTestsInCommandOrder() {
    std::size_t memory = 0;
    for (const TestEntry& t : kTests) {
        // CPU entries carry the default memory code and would upset the comparison.
        if (t.kind != TestKind::kMemory) continue;
        // The bound is tested first, so one memory entry too many returns false before the
        // library's table is read past its end.
        if (memory >= hwselftest::kMemTestCount || t.memCode != hwselftest::kMemTests[memory].code)
            return false;
        ++memory;
    }
    // Catches entries left out at the end: with the last one gone, the others all match but the
    // count falls one short.
    return memory == hwselftest::kMemTestCount;
}
// MemCheckStep in estimate.cpp aborts when it finds no entry for a command code, and relies on
// this check to rule that out.
static_assert(MemoryTestsInCommandOrder());

// The six CPU tests first, in walk order.
constexpr bool CpuTestsInWalkOrder() {
    // Both method pointers come from kCpuTests, one of them by way of Cpu(), so a difference means
    // an entry is out of place.
    for (std::size_t step = 0; step < hwselftest::kCpuTestCount; ++step)
        if (kTests[step].kind != TestKind::kCpu ||
            kTests[step].cpuTest != hwselftest::kCpuTests[step].run)
            return false;
    // The entry right after the CPU tests must be a memory test, so a further CPU test added there
    // without a place in the library's list fails the check.
    return kTests[hwselftest::kCpuTestCount].kind == TestKind::kMemory;
}
static_assert(CpuTestsInWalkOrder());

// Case-insensitive edit distance, worked out row by row in a single vector. With an empty a the
// outer loop does not run and the result is the length of b.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    // Row zero: building the first j characters of b from nothing takes j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            std::size_t above = row[j];
            bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
            // The three choices are to drop a character of a, to insert one of b, or to pair the
            // two, which is free when they are equal. row[j] still holds the previous row's value
            // here and row[j - 1] already the new one.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

}  // namespace

std::span<const TestEntry> AllTests() {
    return kTests;
}

// Null when no name matches exactly; otherwise a pointer into kTests, which the caller must not
// free.
const TestEntry* FindTest(std::string_view name) {
    for (const TestEntry& t : kTests)
        if (t.name == name) return &t;
    return nullptr;
}

const TestEntry* FindTestByItem(std::string_view itemName) {
    if (itemName.empty()) return nullptr;
    for (const TestEntry& t : kTests)
        if (t.itemName == itemName) return &t;
    return nullptr;
}

// Tries beginnings first, then edit distance below three. An empty name yields nothing, since even
// the shortest test name, "sse", is three edits away from it.
std::vector<std::string_view> SuggestTests(std::string_view name) {
    // The start of up to three names: "stuck" for "stuck-addr", "sse4" for
    // both SSE4 tests; from three letters, and "bit" (four names) is too vague.
    std::vector<std::string_view> names;
    for (const TestEntry& t : kTests)
        if (name.size() >= 3 && t.name.size() > name.size() &&
            t.name.substr(0, name.size()) == name)
            names.push_back(t.name);
    if (!names.empty() && names.size() <= 3) return names;
    names.clear();
    // Close enough to be a typo: "sse41" for "sse4.1", "bitflip" for "bit-flip".
    std::size_t bestDistance = 3;
    for (const TestEntry& t : kTests) {
        std::size_t d = EditDistance(name, t.name);
        if (d >= 3) continue;
        // For "sse5", the names "sse", "sse2" and "sse3" are all one edit away and are all kept,
        // while "ssse3" at two is passed over.
        if (d < bestDistance) {
            bestDistance = d;
            names.clear();
        }
        if (d == bestDistance) names.push_back(t.name);
    }
    return names;
}

}  // namespace hwcheck
