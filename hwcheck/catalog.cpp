/*
 * Keeps a fixed table of twenty processor and memory tests and looks entries up in it: by short
 * name, by check item name, or by resemblance to a mistyped name. Two helpers, one for each kind
 * of test, build the entries at compile time, and an entry holds a pointer to the member function
 * that performs its test. Nothing here runs a test or changes the table, so the lookups can be
 * called in any order. The entry pointers and the span they return point into the table itself,
 * which lives as long as the program.
 */
#include "catalog.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace hwcheck {
namespace {

using HardwareDetect::CCpuTest;
using HardwareDetect::CMemFaultDetect;

// Sets the memory method to null, so a caller must look at the kind before it calls through either
// method pointer.
constexpr TestEntry Cpu(std::string_view name, std::string_view description, std::string_view item,
                        unsigned long (CCpuTest::*test)(std::string&), std::string_view extension,
                        bool (CCpuTest::*supported)()) {
    return {name, TestKind::kCpu, description, item, test, nullptr, extension, supported};
}

// Leaves the CPU method and the support probe null and the extension empty; the probe may be
// called for kCpu entries only.
constexpr TestEntry Mem(std::string_view name, std::string_view description, std::string_view item,
                        unsigned long (CMemFaultDetect::*test)(std::string&, int&)) {
    return {name, TestKind::kMemory, description, item, nullptr, test, {}, nullptr};
}

constexpr TestEntry kTests[] = {
    Cpu("sse", "SSE loads, sets and stores of single-precision vectors", "{CHECKITEM_CPU_SSE}",
        &CCpuTest::TestSSE, "SSE", &CCpuTest::IsSupportSSE),
    Cpu("sse2", "SSE2 double-precision vector arithmetic", "{CHECKITEM_CPU_SSE2}",
        &CCpuTest::TestSSE2, "SSE2", &CCpuTest::IsSupportSSE2),
    Cpu("sse3", "SSE3 alternating add and subtract (ADDSUBPD)", "{CHECKITEM_CPU_SSE3}",
        &CCpuTest::TestSSE3, "SSE3", &CCpuTest::IsSupportSSE3),
    Cpu("ssse3", "SSSE3 absolute values, horizontal arithmetic, multiply-add",
        "{CHECKITEM_CPU_SSSE3}", &CCpuTest::TestSSSE3, "SSSE3", &CCpuTest::IsSupportSSSE3),
    Cpu("sse4.1", "SSE4.1 blend, dot product, extract, insert, compare, min/max",
        "{CHECKITEM_CPU_SSE4_1}", &CCpuTest::TestSSE41, "SSE4.1", &CCpuTest::IsSupportSSE41),
    Cpu("sse4.2", "SSE4.2 string compare, POPCNT and CRC-32C", "{CHECKITEM_CPU_SSE4_2}",
        &CCpuTest::TestSSE42, "SSE4.2", &CCpuTest::IsSupportSSE42),

    Mem("stuck-addr", "every word reads back a constant written to it",
        "{CHECKITEM_MEM_STRUCKADDR}", &CMemFaultDetect::CheckStuckAddr),
    Mem("random", "two copies of random data stay equal", "{CHECKITEM_MEM_RANDOM}",
        &CMemFaultDetect::CheckRandom),
    Mem("arith", "two copies stay equal under add, subtract, multiply, divide",
        "{CHECKITEM_MEM_ARITHOPERATION}", &CMemFaultDetect::CheckArithOperation),
    Mem("logic", "two copies stay equal under and, or, xor", "{CHECKITEM_MEM_LOGICOPERATION}",
        &CMemFaultDetect::CheckLogicOperation),
    Mem("line-seq", "an ascending sequence from a random start survives", "{CHECKITEM_MEM_LINESEQ}",
        &CMemFaultDetect::CheckLineSeq),
    Mem("solid-bits", "alternating all-ones and all-zeros words survive", "",
        &CMemFaultDetect::CheckSolidHighBits),
    Mem("block-seq", "a block of zero bytes survives", "{CHECKITEM_MEM_BLOCKSEQ}",
        &CMemFaultDetect::CheckBlockSeq),
    Mem("board", "checkerboard words 0x55555555 and 0xAAAAAAAA survive", "{CHECKITEM_MEM_BOARD}",
        &CMemFaultDetect::CheckBoard),
    Mem("bit-spread", "words with two spread bits and their complements survive", "",
        &CMemFaultDetect::CheckBitSpread),
    Mem("bit-flip", "a bit and its complement, flipped over eight passes, survive",
        "{CHECKITEM_MEM_BITFLIP}", &CMemFaultDetect::CheckBitFlip),
    Mem("bit1-walk", "words with bit 0 alone clear survive", "", &CMemFaultDetect::CheckBit1Walk),
    Mem("bit0-walk", "words with bit 0 alone set survive", "{CHECKITEM_MEM_BIT0WALK}",
        &CMemFaultDetect::CheckBit0Walk),
    Mem("8bit-random", "random words written byte by byte match whole-word writes", "",
        &CMemFaultDetect::Check8BitRandom),
    Mem("16bit-random", "random words written 16 bits at a time match whole-word writes", "",
        &CMemFaultDetect::Check16BitRandom),
};

// Counts the fewest single-character insertions, deletions and replacements that turn a into b,
// ignoring case. One row of the distance table is enough: after pass i, row[j] is the distance
// from the first i characters of a to the first j of b. "sse41" against "sse4.1" gives 1, for the
// missing dot.
std::size_t EditDistance(std::string_view a, std::string_view b) {
    std::vector<std::size_t> row(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        std::size_t diagonal = row[0];
        row[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Saved before row[j] is overwritten, because the next column needs it as its
            // diagonal.
            std::size_t above = row[j];
            // The casts matter: std::tolower is undefined for a negative char other than EOF.
            bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) ==
                        std::tolower(static_cast<unsigned char>(b[j - 1]));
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

// Matches the exact spelling, case included: "SSE2" finds nothing here, but SuggestTests offers
// "sse2" for it at distance 0.
const TestEntry* FindTest(std::string_view name) {
    for (const TestEntry& t : kTests)
        if (t.name == name) return &t;
    return nullptr;
}

const TestEntry* FindTestByItem(std::string_view itemName) {
    // Without this, an empty name would match an entry whose item name is empty.
    if (itemName.empty()) return nullptr;
    for (const TestEntry& t : kTests)
        if (t.itemName == itemName) return &t;
    return nullptr;
}

std::vector<std::string_view> SuggestTests(std::string_view name) {
    // The start of up to three names: "stuck" for "stuck-addr", "sse4" for
    // both SSE4 tests; from three letters, and "bit" (four names) is too vague.
    std::vector<std::string_view> names;
    for (const TestEntry& t : kTests)
        if (name.size() >= 3 && t.name.size() > name.size() &&
            t.name.substr(0, name.size()) == name)
            names.push_back(t.name);
    // With no match, or more than three, the names found so far are dropped and the edit distance
    // decides.
    if (!names.empty() && names.size() <= 3) return names;
    names.clear();
    // Close enough to be a typo: "sse41" for "sse4.1", "bitflip" for "bit-flip".
    std::size_t bestDistance = 3;
    for (const TestEntry& t : kTests) {
        std::size_t d = EditDistance(name, t.name);
        // Since bestDistance starts at 3, a name three edits away would otherwise pass the
        // equality test below and be suggested.
        if (d >= 3) continue;
        // A closer name discards those kept so far; ties stay together in table order.
        if (d < bestDistance) {
            bestDistance = d;
            names.clear();
        }
        if (d == bestDistance) names.push_back(t.name);
    }
    return names;
}

}  // namespace hwcheck
