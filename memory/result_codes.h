// SPDX-License-Identifier: Apache-2.0
// Memory result codes and their message tokens.
#ifndef HWSELFTEST_MEMORY_RESULT_CODES_H
#define HWSELFTEST_MEMORY_RESULT_CODES_H

#include <string>

namespace hwselftest {

inline constexpr unsigned long kMemSuccess = 0;
inline constexpr unsigned long kMemProgramFailed = 0x7000;
inline constexpr unsigned long kMemMallocFailed = 0x7001;
inline constexpr unsigned long kMemCheckFailed = 0x7004;
inline constexpr unsigned long kMemBit0WalkFailed = 0x7009;
inline constexpr unsigned long kMemBit1WalkFailed = 0x700A;
inline constexpr unsigned long kMemBoardFailed = 0x700B;
inline constexpr unsigned long kMemSolidBitFailed = 0x700C;
inline constexpr unsigned long kMemLogicCheckFailed = 0x700E;
inline constexpr unsigned long kMemBlockSeqFailed = 0x7010;
inline constexpr unsigned long kMemBitFlipFailed = 0x7011;
inline constexpr unsigned long kMemBitSpreadFailed = 0x7012;
inline constexpr unsigned long kMem8BitRandomFailed = 0x7013;
inline constexpr unsigned long kMem16BitRandomFailed = 0x7014;
inline constexpr unsigned long kMemCancelled = 0x7015;
inline constexpr unsigned long kMemUnknownCommand = 0x7016;

// The message token of a result code; "{MEMORY_MSG_ELSE_FAILED}" for any
// code outside the table.
std::string GetMemoryMsgToken(unsigned long code);

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_RESULT_CODES_H
