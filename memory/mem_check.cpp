#include "mem_check.h"

#include <mutex>

#include "mem_fault_detect_access.h"
#include "report/check_report.h"

namespace hwselftest {

using namespace HardwareDetect;

const MemCommandCode kMemCheckCommands[kMemStepCount] = {
    MEM_CMD_STUCK_ADDR, MEM_CMD_LINE_SEQ, MEM_CMD_BLOCK_SEQ,
    MEM_CMD_BIT0_WALK,  MEM_CMD_RANDOM,   MEM_CMD_BOARD,
    MEM_CMD_ARITH_OPERATION, MEM_CMD_LOGIC_OPERATION, MEM_CMD_BIT_FLIP,
};

const char* const kMemCheckItemNames[kMemStepCount] = {
    "{CHECKITEM_MEM_STRUCKADDR}",     "{CHECKITEM_MEM_LINESEQ}",
    "{CHECKITEM_MEM_BLOCKSEQ}",       "{CHECKITEM_MEM_BIT0WALK}",
    "{CHECKITEM_MEM_RANDOM}",         "{CHECKITEM_MEM_BOARD}",
    "{CHECKITEM_MEM_ARITHOPERATION}", "{CHECKITEM_MEM_LOGICOPERATION}",
    "{CHECKITEM_MEM_BITFLIP}",
};

std::string RunMemCheck(const MemRun& run) {
    return RunCheckWalk(kMemCheckIdentity, kMemCheckItemNames, kMemStepCount,
                        [&](std::size_t step) -> std::optional<unsigned long> {
                            return run(kMemCheckCommands[step]);
                        });
}

namespace {
// MemCheck works on the shared instance and its one buffer: two checks at
// once would trample each other's patterns and free the buffer twice.
std::mutex memCheckMutex;
}  // namespace

}  // namespace hwselftest

using HardwareDetect::CMemFaultDetect;
using HardwareDetect::CMemFaultDetectAccess;
using HardwareDetect::MemCommandCode;

extern "C" std::string MemCheck() {
    std::lock_guard<std::mutex> lock(hwselftest::memCheckMutex);
    int runFlag = 1;
    CMemFaultDetect& detect = *CMemFaultDetect::GetInstance();
    return hwselftest::RunMemCheck([&](MemCommandCode code) {
        return CMemFaultDetectAccess::CallMemMain(detect, code, runFlag);
    });
}
