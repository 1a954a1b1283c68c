// The random-value test and the arithmetic and logic tests.
//
// An operation pass draws one operand and applies the same operation to every
// word of both halves, so halves that were equal stay equal on sound memory.
// The passes never initialise the buffer: each works on what the pass before
// it left, starting from the zeros the frame provides.
#include "operation_passes.h"
#include "pattern.h"
#include "result_codes.h"
#include "test_bodies.h"

namespace hwselftest {

namespace {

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

// A pass as the tests run it: the operand is drawn before the run flag is
// first read.
template <MemOperation Op>
unsigned long DrawnPass(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                        int& runFlag) {
    if (first == nullptr || second == nullptr) return kMemMallocFailed;
    const std::uint32_t operand = MemRandomValue();
    return OperationPass<Op>(operand, first, second, count, runFlag);
}

unsigned long MemOpAdd(std::uint32_t* a, std::uint32_t* b, std::uint32_t n, int& f) {
    return DrawnPass<MemOperation::kAdd>(a, b, n, f);
}
unsigned long MemOpSub(std::uint32_t* a, std::uint32_t* b, std::uint32_t n, int& f) {
    return DrawnPass<MemOperation::kSub>(a, b, n, f);
}
unsigned long MemOpMul(std::uint32_t* a, std::uint32_t* b, std::uint32_t n, int& f) {
    return DrawnPass<MemOperation::kMul>(a, b, n, f);
}
unsigned long MemOpDiv(std::uint32_t* a, std::uint32_t* b, std::uint32_t n, int& f) {
    return DrawnPass<MemOperation::kDiv>(a, b, n, f);
}
unsigned long MemOpAnd(std::uint32_t* a, std::uint32_t* b, std::uint32_t n, int& f) {
    return DrawnPass<MemOperation::kAnd>(a, b, n, f);
}
unsigned long MemOpOr(std::uint32_t* a, std::uint32_t* b, std::uint32_t n, int& f) {
    return DrawnPass<MemOperation::kOr>(a, b, n, f);
}
unsigned long MemOpXor(std::uint32_t* a, std::uint32_t* b, std::uint32_t n, int& f) {
    return DrawnPass<MemOperation::kXor>(a, b, n, f);
}

// Runs the passes in order. A cleared flag is passed on; any other failure
// becomes kMemLogicCheckFailed, for the arithmetic test as well, and ends the
// test before the later passes draw.
template <std::size_t N>
unsigned long RunPasses(const MemTestBody (&passes)[N], std::uint32_t* first,
                        std::uint32_t* second, std::uint32_t count, int& runFlag) {
    if (first == nullptr || second == nullptr) return kMemMallocFailed;
    for (const MemTestBody pass : passes) {
        const unsigned long result = pass(first, second, count, runFlag);
        if (result == kMemCancelled) return kMemCancelled;
        if (result != kMemSuccess) return kMemLogicCheckFailed;
    }
    return kMemSuccess;
}

constexpr MemTestBody kArithPasses[] = {MemOpAdd, MemOpSub, MemOpMul, MemOpDiv};
constexpr MemTestBody kLogicPasses[] = {MemOpAnd, MemOpOr, MemOpXor};

}  // namespace

unsigned long MemOperationPass(MemOperation op, std::uint32_t operand, std::uint32_t* first,
                               std::uint32_t* second, std::uint32_t count, int& runFlag) {
    switch (op) {
        case MemOperation::kAdd:
            return OperationPass<MemOperation::kAdd>(operand, first, second, count, runFlag);
        case MemOperation::kSub:
            return OperationPass<MemOperation::kSub>(operand, first, second, count, runFlag);
        case MemOperation::kMul:
            return OperationPass<MemOperation::kMul>(operand, first, second, count, runFlag);
        case MemOperation::kDiv:
            return OperationPass<MemOperation::kDiv>(operand, first, second, count, runFlag);
        case MemOperation::kAnd:
            return OperationPass<MemOperation::kAnd>(operand, first, second, count, runFlag);
        case MemOperation::kOr:
            return OperationPass<MemOperation::kOr>(operand, first, second, count, runFlag);
        case MemOperation::kXor:
            return OperationPass<MemOperation::kXor>(operand, first, second, count, runFlag);
    }
    return kMemProgramFailed;
}

unsigned long MemTestRandom(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                            int& runFlag) {
    if (first == nullptr || second == nullptr) return kMemMallocFailed;
    volatile std::uint32_t* const a = first;
    volatile std::uint32_t* const b = second;
    MemRandomStream values(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        if (!RunFlagSet(runFlag)) return kMemCancelled;
        const std::uint32_t v = values.Next();
        b[i] = v;
        const std::uint32_t readBack = b[i];
        a[i] = readBack;
    }
    return MemCompareHalves(first, second, count, runFlag);
}

unsigned long MemTestArithOperation(std::uint32_t* first, std::uint32_t* second,
                                    std::uint32_t count, int& runFlag) {
    return RunPasses(kArithPasses, first, second, count, runFlag);
}

unsigned long MemTestLogicOperation(std::uint32_t* first, std::uint32_t* second,
                                    std::uint32_t count, int& runFlag) {
    return RunPasses(kLogicPasses, first, second, count, runFlag);
}

}  // namespace hwselftest
