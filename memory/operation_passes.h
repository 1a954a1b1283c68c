// SPDX-License-Identifier: Apache-2.0
// The operation passes behind the arithmetic and logic tests, with the operand
// given instead of drawn, so that the passes' arithmetic can be checked on
// known operands.
#ifndef HWSELFTEST_MEMORY_OPERATION_PASSES_H
#define HWSELFTEST_MEMORY_OPERATION_PASSES_H

#include <cstdint>

#include "pattern.h"
#include "result_codes.h"

namespace hwselftest {

enum class MemOperation { kAdd, kSub, kMul, kDiv, kAnd, kOr, kXor };

template <MemOperation Op>
constexpr std::uint32_t Apply(std::uint32_t word, std::uint32_t operand) {
    if constexpr (Op == MemOperation::kAdd) {
        return word + operand;
    } else if constexpr (Op == MemOperation::kSub) {
        return word - operand;
    } else if constexpr (Op == MemOperation::kMul) {
        return word * operand;
    } else if constexpr (Op == MemOperation::kDiv) {
        return word / (operand != 0 ? operand : 1u);
    } else if constexpr (Op == MemOperation::kAnd) {
        return word & operand;
    } else if constexpr (Op == MemOperation::kOr) {
        return word | operand;
    } else {
        static_assert(Op == MemOperation::kXor);
        return word ^ operand;
    }
}

// Replaces word i of the first half and then word i of the second half by
// `word op operand` (a division by 0 divides by 1), i rising, reading the run
// flag before each index, and returns what MemCompareHalves then returns
// (kMemMallocFailed or kMemCancelled of its own). A template in this header,
// so that a test can run any pass on an operand of its choosing without the
// library shipping a dispatch for it.
template <MemOperation Op>
unsigned long OperationPass(std::uint32_t operand, std::uint32_t* first, std::uint32_t* second,
                            std::uint32_t count, int& runFlag) {
    if (first == nullptr || second == nullptr) return kMemMallocFailed;
    volatile std::uint32_t* const a = first;
    volatile std::uint32_t* const b = second;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        a[i] = Apply<Op>(a[i], operand);
        b[i] = Apply<Op>(b[i], operand);
    }
    return MemCompareHalves(first, second, count, runFlag);
}

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_OPERATION_PASSES_H
