// SPDX-License-Identifier: Apache-2.0
// The fourteen memory test bodies and what they share.
//
// A body is handed the two halves of the test buffer (word i of the first
// half and word i of the second half form a pair), the word count of one
// half and the caller's run flag. Every body keeps one contract:
//   - a null half gives kMemMallocFailed before any access;
//   - the run flag is read afresh before each word is touched, and a zero
//     ends the body at once with kMemCancelled;
//   - the first mismatch ends the body with its own failure code;
//   - every store and load-back goes to the buffer through a volatile
//     access (of a word; in the narrow-write tests the stores are of bytes
//     or 16-bit halves), so none of it can be optimised away.
#ifndef HWSELFTEST_MEMORY_TEST_BODIES_H
#define HWSELFTEST_MEMORY_TEST_BODIES_H

#include <array>
#include <cstdint>

#include "mem_tests.h"
#include "pattern.h"
#include "result_codes.h"

namespace hwselftest {

using MemTestBody = unsigned long (*)(std::uint32_t* first, std::uint32_t* second,
                                      std::uint32_t count, int& runFlag);

// The bodies, one per test of mem_tests.h: MemTestStuckAddr and so on. Each
// gives kMemMallocFailed for a null half (test_bodies.cpp, the one place that
// checks) and otherwise runs MemBodyStuckAddr and so on, the body proper on
// two present halves. Address and sequence tests are in address_tests.cpp,
// operation comparison tests in operation_tests.cpp, bit-pattern tests in
// bit_pattern_tests.cpp, narrow-write random tests in narrow_write_tests.cpp.
#define HWSELFTEST_MEM_TEST_BODY(CODE, Name, item)                                       \
    unsigned long MemTest##Name(std::uint32_t*, std::uint32_t*, std::uint32_t, int&); \
    unsigned long MemBody##Name(std::uint32_t*, std::uint32_t*, std::uint32_t, int&);
HWSELFTEST_MEM_TESTS(HWSELFTEST_MEM_TEST_BODY)
#undef HWSELFTEST_MEM_TEST_BODY

// The pass of the bodies that copy through the second half: word i of the
// second half gets valueOf(i), is read back, and what was read is copied into
// word i of the first half, i rising. The run flag is read before each word,
// valueOf(i) asked for after it. kMemSuccess, or kMemCancelled at a cleared
// flag.
template <typename ValueOf>
unsigned long StoreReadBackCopy(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                                int& runFlag, ValueOf valueOf) {
    volatile std::uint32_t* const a = first;
    volatile std::uint32_t* const b = second;
    // Unrolled, each word still after its own read of the flag.
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        b[i] = valueOf(i);
        const std::uint32_t readBack = b[i];
        a[i] = readBack;
    }
    return kMemSuccess;
}

// The bodies by command code that the frame runs.
using MemTestBodies = std::array<MemTestBody, kMemTestCount>;

// The library's own bodies.
const MemTestBodies& LibraryMemTestBodies();

// The seam for unit tests of the frame: from the next run on, the frame runs
// the bodies of *bodies instead of the library's; nullptr puts the library's
// back. The shipped library never replaces them.
void ReplaceMemTestBodies(const MemTestBodies* bodies);

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_TEST_BODIES_H
