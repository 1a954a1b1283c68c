// The fourteen memory test bodies and what they share.
//
// A body is handed the two halves of the test buffer (word i of the first
// half and word i of the second half form a pair), the word count of one
// half and the caller's run flag. Every body keeps one contract:
//   - a null half gives kMemMallocFailed before any access;
//   - the run flag is read afresh before each word is touched, and a zero
//     ends the body at once with kMemCancelled;
//   - the first mismatch ends the body with its own failure code;
//   - every store, load-back and comparison goes to the buffer through
//     volatile word access, so none of it can be optimised away.
#ifndef HWSELFTEST_MEMORY_TEST_BODIES_H
#define HWSELFTEST_MEMORY_TEST_BODIES_H

#include <cstdint>

namespace hwselftest {

using MemTestBody = unsigned long (*)(std::uint32_t* first, std::uint32_t* second,
                                      std::uint32_t count, int& runFlag);

// Address and sequence tests.
unsigned long MemTestStuckAddr(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTestLineSeq(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTestBlockSeq(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);

// Operation comparison tests.
unsigned long MemTestRandom(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTestArithOperation(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTestLogicOperation(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);

// Bit-pattern tests.
unsigned long MemTestSolidHighBits(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTestBoard(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTestBitSpread(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTestBitFlip(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTestBit1Walk(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTestBit0Walk(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);

// Narrow-write random tests.
unsigned long MemTest8BitRandom(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
unsigned long MemTest16BitRandom(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_TEST_BODIES_H
