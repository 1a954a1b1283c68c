// SPDX-License-Identifier: Apache-2.0
// The fourteen memory tests: the one list that every other list of them is
// made from. The frame's body table, the public methods, the C interface's
// method table, MemCheck's items, hwcheck's catalogue and the tests' tables
// all expand it or index the array below, so a test is named in one place.
//
// HWSELFTEST_MEM_TESTS(X) calls X(CODE, Name, item) once per test, in
// command-code order: MEM_CMD_<CODE> is its command code, MemTest<Name> its
// body (test_bodies.h), CMemFaultDetect::Check<Name> its public method, and
// item the check item MemCheck reports it as (empty for the five tests that
// MemCheck does not run).
#ifndef HWSELFTEST_MEMORY_MEM_TESTS_H
#define HWSELFTEST_MEMORY_MEM_TESTS_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "hwselftest.h"

#define HWSELFTEST_MEM_TESTS(X)                                   \
    X(STUCK_ADDR, StuckAddr, "{CHECKITEM_MEM_STRUCKADDR}")        \
    X(RANDOM, Random, "{CHECKITEM_MEM_RANDOM}")                   \
    X(ARITH_OPERATION, ArithOperation, "{CHECKITEM_MEM_ARITHOPERATION}") \
    X(LOGIC_OPERATION, LogicOperation, "{CHECKITEM_MEM_LOGICOPERATION}") \
    X(LINE_SEQ, LineSeq, "{CHECKITEM_MEM_LINESEQ}")               \
    X(SOLID_HIGH_BITS, SolidHighBits, "")                         \
    X(BLOCK_SEQ, BlockSeq, "{CHECKITEM_MEM_BLOCKSEQ}")            \
    X(BOARD, Board, "{CHECKITEM_MEM_BOARD}")                      \
    X(BIT_SPREAD, BitSpread, "")                                  \
    X(BIT_FLIP, BitFlip, "{CHECKITEM_MEM_BITFLIP}")               \
    X(BIT1_WALK, Bit1Walk, "")                                    \
    X(BIT0_WALK, Bit0Walk, "{CHECKITEM_MEM_BIT0WALK}")            \
    X(8BIT_RANDOM, 8BitRandom, "")                                \
    X(16BIT_RANDOM, 16BitRandom, "")

namespace hwselftest {

// Every run of a test takes a buffer of this many bytes and hands its two
// halves to the test's body.
inline constexpr std::uint32_t kMemTestBufferBytes = 0x200000;
inline constexpr std::uint32_t kMemTestHalfWords = kMemTestBufferBytes / 2 / sizeof(std::uint32_t);

using MemTestMethod = unsigned long (HardwareDetect::CMemFaultDetect::*)(std::string&, int&);

struct MemTest {
    HardwareDetect::MemCommandCode code;
    std::string_view method;    // "CheckStuckAddr"
    MemTestMethod run;          // &CMemFaultDetect::CheckStuckAddr
    const char* itemName;       // "" when MemCheck does not run it
};

// Indexed by command code.
inline constexpr MemTest kMemTests[] = {
#define HWSELFTEST_MEM_TEST_ENTRY(CODE, Name, item)                                        \
    {HardwareDetect::MEM_CMD_##CODE, "Check" #Name, &HardwareDetect::CMemFaultDetect::Check##Name, \
     item},
    HWSELFTEST_MEM_TESTS(HWSELFTEST_MEM_TEST_ENTRY)
#undef HWSELFTEST_MEM_TEST_ENTRY
};
inline constexpr std::size_t kMemTestCount = sizeof kMemTests / sizeof kMemTests[0];

// The command codes of the public enum are the table's indices, 0 to 13.
constexpr bool CodesAreIndices() {
    for (std::size_t i = 0; i < kMemTestCount; ++i)
        if (static_cast<std::size_t>(kMemTests[i].code) != i) return false;
    return true;
}
static_assert(CodesAreIndices());
static_assert(kMemTestCount == HardwareDetect::MEM_CMD_16BIT_RANDOM + 1);

// Names a test in GoogleTest's listings and in messages.
inline std::ostream& operator<<(std::ostream& out, const MemTest& test) {
    return out << test.method;
}

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_MEM_TESTS_H
