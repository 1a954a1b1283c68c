// SPDX-License-Identifier: Apache-2.0
// The fourteen public memory test methods as a table, so that a behaviour
// every method shares is one test over the table instead of fourteen copies;
// and what the tests expect of MemCheck's nine steps.
#ifndef HWSELFTEST_TESTS_MEMORY_FRAME_METHODS_H
#define HWSELFTEST_TESTS_MEMORY_FRAME_METHODS_H

#include <array>
#include <cstddef>
#include <ostream>
#include <string>
#include <utility>

#include "hwselftest.h"
#include "memory/mem_tests.h"

namespace hwselftest::testing {

struct MemMethodCase {
    const char* name;
    MemTestMethod method;
    HardwareDetect::MemCommandCode code;
};

// Printed by GoogleTest in the names of parameterised cases.
inline std::ostream& operator<<(std::ostream& out, const MemMethodCase& c) { return out << c.name; }

template <std::size_t... Codes>
constexpr std::array<MemMethodCase, kMemTestCount> MethodCases(std::index_sequence<Codes...>) {
    return {MemMethodCase{kMemTests[Codes].method.data(), kMemTests[Codes].run,
                          kMemTests[Codes].code}...};
}
// The fourteen, in command-code order, from the library's list of them.
inline constexpr std::array<MemMethodCase, kMemTestCount> kMemMethods =
    MethodCases(std::make_index_sequence<kMemTestCount>{});

// The nine MemCheck steps, in walk order.
inline const char* const kMemCheckItems[] = {
    "{CHECKITEM_MEM_STRUCKADDR}",     "{CHECKITEM_MEM_LINESEQ}",
    "{CHECKITEM_MEM_BLOCKSEQ}",       "{CHECKITEM_MEM_BIT0WALK}",
    "{CHECKITEM_MEM_RANDOM}",         "{CHECKITEM_MEM_BOARD}",
    "{CHECKITEM_MEM_ARITHOPERATION}", "{CHECKITEM_MEM_LOGICOPERATION}",
    "{CHECKITEM_MEM_BITFLIP}",
};
inline constexpr HardwareDetect::MemCommandCode kMemCheckOrder[] = {
    HardwareDetect::MEM_CMD_STUCK_ADDR,      HardwareDetect::MEM_CMD_LINE_SEQ,
    HardwareDetect::MEM_CMD_BLOCK_SEQ,       HardwareDetect::MEM_CMD_BIT0_WALK,
    HardwareDetect::MEM_CMD_RANDOM,          HardwareDetect::MEM_CMD_BOARD,
    HardwareDetect::MEM_CMD_ARITH_OPERATION, HardwareDetect::MEM_CMD_LOGIC_OPERATION,
    HardwareDetect::MEM_CMD_BIT_FLIP,
};

// Text a message string holds before a call; it must not survive it.
inline const std::string kStaleMessage = "stale text {MEMORY_MSG_SUCCESS} from before";

}  // namespace hwselftest::testing

#endif  // HWSELFTEST_TESTS_MEMORY_FRAME_METHODS_H
