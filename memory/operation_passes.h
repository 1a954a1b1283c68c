// SPDX-License-Identifier: Apache-2.0
// The operation passes behind the arithmetic and logic tests, with the operand
// given instead of drawn, so that the passes' arithmetic can be checked on
// known operands.
#ifndef HWSELFTEST_MEMORY_OPERATION_PASSES_H
#define HWSELFTEST_MEMORY_OPERATION_PASSES_H

#include <cstdint>

#include "invariant_divisor.h"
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

// What a pass does to each word: Apply<Op> with the pass's operand, and for
// the divide pass the same quotient through a divisor prepared once.
template <MemOperation Op>
class WordOperation {
public:
    constexpr explicit WordOperation(std::uint32_t operand) : operand_(operand) {}
    constexpr std::uint32_t operator()(std::uint32_t word) const { return Apply<Op>(word, operand_); }

private:
    std::uint32_t operand_;
};

template <>
class WordOperation<MemOperation::kDiv> {
public:
    constexpr explicit WordOperation(std::uint32_t operand)
        : divisor_(operand != 0 ? operand : 1u) {}
    constexpr std::uint32_t operator()(std::uint32_t word) const { return divisor_.Quotient(word); }

private:
    InvariantDivisor divisor_;
};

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
    const WordOperation<Op> operation(operand);
    volatile std::uint32_t* const a = first;
    volatile std::uint32_t* const b = second;
    // Unrolled, every word still after its own read of the flag: one loop
    // branch per word held the pass at about a word a cycle.
#pragma GCC unroll 4
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        a[i] = operation(a[i]);
        b[i] = operation(b[i]);
    }
    return MemCompareHalves(first, second, count, runFlag);
}

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_OPERATION_PASSES_H
