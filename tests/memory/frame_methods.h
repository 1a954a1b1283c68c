// The fourteen public memory test methods as a table, so that a behaviour
// every method shares is one test over the table instead of fourteen copies.
#ifndef HWSELFTEST_TESTS_MEMORY_FRAME_METHODS_H
#define HWSELFTEST_TESTS_MEMORY_FRAME_METHODS_H

#include <ostream>
#include <string>

#include "hwselftest.h"

namespace hwselftest::testing {

using MemTestMethod = unsigned long (HardwareDetect::CMemFaultDetect::*)(std::string&, int&);

struct MemMethodCase {
    const char* name;
    MemTestMethod method;
    HardwareDetect::MemCommandCode code;
};

// Printed by GoogleTest in the names of parameterised cases.
inline std::ostream& operator<<(std::ostream& out, const MemMethodCase& c) { return out << c.name; }

using HardwareDetect::CMemFaultDetect;
inline constexpr MemMethodCase kMemMethods[] = {
    {"CheckStuckAddr", &CMemFaultDetect::CheckStuckAddr, HardwareDetect::MEM_CMD_STUCK_ADDR},
    {"CheckRandom", &CMemFaultDetect::CheckRandom, HardwareDetect::MEM_CMD_RANDOM},
    {"CheckArithOperation", &CMemFaultDetect::CheckArithOperation,
     HardwareDetect::MEM_CMD_ARITH_OPERATION},
    {"CheckLogicOperation", &CMemFaultDetect::CheckLogicOperation,
     HardwareDetect::MEM_CMD_LOGIC_OPERATION},
    {"CheckLineSeq", &CMemFaultDetect::CheckLineSeq, HardwareDetect::MEM_CMD_LINE_SEQ},
    {"CheckSolidHighBits", &CMemFaultDetect::CheckSolidHighBits,
     HardwareDetect::MEM_CMD_SOLID_HIGH_BITS},
    {"CheckBlockSeq", &CMemFaultDetect::CheckBlockSeq, HardwareDetect::MEM_CMD_BLOCK_SEQ},
    {"CheckBoard", &CMemFaultDetect::CheckBoard, HardwareDetect::MEM_CMD_BOARD},
    {"CheckBitSpread", &CMemFaultDetect::CheckBitSpread, HardwareDetect::MEM_CMD_BIT_SPREAD},
    {"CheckBitFlip", &CMemFaultDetect::CheckBitFlip, HardwareDetect::MEM_CMD_BIT_FLIP},
    {"CheckBit1Walk", &CMemFaultDetect::CheckBit1Walk, HardwareDetect::MEM_CMD_BIT1_WALK},
    {"CheckBit0Walk", &CMemFaultDetect::CheckBit0Walk, HardwareDetect::MEM_CMD_BIT0_WALK},
    {"Check8BitRandom", &CMemFaultDetect::Check8BitRandom, HardwareDetect::MEM_CMD_8BIT_RANDOM},
    {"Check16BitRandom", &CMemFaultDetect::Check16BitRandom,
     HardwareDetect::MEM_CMD_16BIT_RANDOM},
};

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
