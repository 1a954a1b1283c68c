// SPDX-License-Identifier: Apache-2.0
// The first clause of the bodies' contract, said once for all fourteen: a
// null half gives kMemMallocFailed before any access (and before any draw).
#include "result_codes.h"
#include "test_bodies.h"

namespace hwselftest {

#define HWSELFTEST_MEM_TEST_BODY(CODE, Name, item)                                      \
    unsigned long MemTest##Name(std::uint32_t* first, std::uint32_t* second,            \
                                std::uint32_t count, int& runFlag) {                    \
        if (first == nullptr || second == nullptr) return kMemMallocFailed;             \
        return MemBody##Name(first, second, count, runFlag);                            \
    }
HWSELFTEST_MEM_TESTS(HWSELFTEST_MEM_TEST_BODY)
#undef HWSELFTEST_MEM_TEST_BODY

}  // namespace hwselftest
