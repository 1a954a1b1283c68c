// SPDX-License-Identifier: Apache-2.0
// The token lookup runs in two stages, as the code table splits: 0 and
// 0x7000..0x700B, then 0x700C..0x7015; everything else is the default.
#include "result_codes.h"

namespace hwselftest {

namespace {

// Returns null for a code outside this stage, which tells GetMemoryMsgToken to try the second
// stage; a null result is not an error by itself.
const char* FirstStageToken(unsigned long code) {
    switch (code) {
        case 0x0000: return "{MEMORY_MSG_SUCCESS}";
        case 0x7000: return "{MEMORY_MSG_PROGRAM_FAILED}";
        case 0x7001: return "{MEMORY_MSG_MALLOC_FAILED}";
        case 0x7002: return "{MEMORY_MSG_WRITE_FAILED}";
        case 0x7003: return "{MEMORY_MSG_READ_FAILED}";
        case 0x7004: return "{MEMORY_MSG_CHECK_FAILED}";
        case 0x7005: return "{MEMORY_MSG_SYSTEM_EXPT_FAILED}";
        case 0x7006: return "{MEMORY_MSG_UNKOWN_FAILED}";
        case 0x7007: return "{MEMORY_MSG_SYSTEM_ERROR}";
        case 0x7008: return "{MEMORY_MSG_RANDOM_VALUE_FAILED}";
        case 0x7009: return "{MEMORY_MSG_BIT0_WALK_FAILED}";
        case 0x700A: return "{MEMORY_MSG_BIT1_WALK_FAILED}";
        case 0x700B: return "{MEMORY_MSG_BOARD_FAILED}";
        default: return nullptr;
    }
}

// Unlike the first stage this never returns null, so the caller can build a string from its result
// unchecked.
const char* SecondStageToken(unsigned long code) {
    switch (code) {
        case 0x700C: return "{MEMORY_MSG_SOLID_BIT_FAILED}";
        // MemBodyArithOperation does not produce this code: RunPasses reports a failed arithmetic
        // pass as 0x700E, so that test shows the logic token.
        case 0x700D: return "{MEMORY_MSG_ARITH_CHECK_FAILED}";
        case 0x700E: return "{MEMORY_MSG_LOGIC_CHECK_FAILED}";
        case 0x700F: return "{MEMORY_MSG_LINE_SEQ_FAILED}";
        case 0x7010: return "{MEMORY_MSG_BLOCK_SEQ_FAILED}";
        case 0x7011: return "{MEMORY_MSG_BIT_FLIP_FAILED}";
        case 0x7012: return "{MEMORY_MSG_BIT_SPREAD_FAILED}";
        case 0x7013: return "{MEMORY_MSG_8BIT_RANDOM_CHECK_FAILED}";
        case 0x7014: return "{MEMORY_MSG_16BIT_RANDOM_CHECK_FAILED}";
        case 0x7015: return "{MEMORY_MSG_CANCLE_FAILED}";
        // Also catches kMemUnknownCommand: 0x7016 lies one past the last case and has no token of
        // its own.
        default: return "{MEMORY_MSG_ELSE_FAILED}";
    }
}

}  // namespace

std::string GetMemoryMsgToken(unsigned long code) {
    const char* token = FirstStageToken(code);
    // The null test must come before the conversion to std::string, which may not be given a null
    // pointer. For 0x7015 the first stage gives null and the second supplies the token.
    return token != nullptr ? token : SecondStageToken(code);
}

}  // namespace hwselftest
