// The operation passes behind the arithmetic and logic tests, with the operand
// given instead of drawn, so that the passes' arithmetic can be checked on
// known operands.
#ifndef HWSELFTEST_MEMORY_OPERATION_PASSES_H
#define HWSELFTEST_MEMORY_OPERATION_PASSES_H

#include <cstdint>

namespace hwselftest {

enum class MemOperation { kAdd, kSub, kMul, kDiv, kAnd, kOr, kXor };

// Replaces word i of the first half and then word i of the second half by
// `word op operand` (a division by 0 divides by 1), i rising, reading the run
// flag before each index, and returns what MemCompareHalves then returns
// (kMemMallocFailed or kMemCancelled of its own).
unsigned long MemOperationPass(MemOperation op, std::uint32_t operand, std::uint32_t* first,
                               std::uint32_t* second, std::uint32_t count, int& runFlag);

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_OPERATION_PASSES_H
