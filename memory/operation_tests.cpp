// SPDX-License-Identifier: Apache-2.0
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

// A pass as the tests run it: the operand is drawn before the run flag is
// first read.
template <MemOperation Op>
unsigned long DrawnPass(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                        int& runFlag) {
    const std::uint32_t operand = MemRandomValue();
    return OperationPass<Op>(operand, first, second, count, runFlag);
}

// Runs the passes in order. A cleared flag is passed on; any other failure
// becomes kMemLogicCheckFailed, for the arithmetic test as well, and ends the
// test before the later passes draw.
template <std::size_t N>
unsigned long RunPasses(const MemTestBody (&passes)[N], std::uint32_t* first,
                        std::uint32_t* second, std::uint32_t count, int& runFlag) {
    for (const MemTestBody pass : passes) {
        const unsigned long result = pass(first, second, count, runFlag);
        if (result == kMemCancelled) return kMemCancelled;
        if (result != kMemSuccess) return kMemLogicCheckFailed;
    }
    return kMemSuccess;
}

constexpr MemTestBody kArithPasses[] = {
    DrawnPass<MemOperation::kAdd>, DrawnPass<MemOperation::kSub>,
    DrawnPass<MemOperation::kMul>, DrawnPass<MemOperation::kDiv>};
constexpr MemTestBody kLogicPasses[] = {
    DrawnPass<MemOperation::kAnd>, DrawnPass<MemOperation::kOr>, DrawnPass<MemOperation::kXor>};

}  // namespace

unsigned long MemBodyRandom(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                            int& runFlag) {
    MemRandomStream values(count);
    const unsigned long stored = StoreReadBackCopy(
        first, second, count, runFlag, [&values](std::uint32_t) { return values.Next(); });
    if (stored != kMemSuccess) return stored;
    return MemCompareHalves(first, second, count, runFlag);
}

unsigned long MemBodyArithOperation(std::uint32_t* first, std::uint32_t* second,
                                    std::uint32_t count, int& runFlag) {
    return RunPasses(kArithPasses, first, second, count, runFlag);
}

unsigned long MemBodyLogicOperation(std::uint32_t* first, std::uint32_t* second,
                                    std::uint32_t count, int& runFlag) {
    return RunPasses(kLogicPasses, first, second, count, runFlag);
}

}  // namespace hwselftest
