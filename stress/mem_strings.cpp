// SPDX-License-Identifier: Apache-2.0
// The REP string kernel: REP MOVSB copies and REP STOSB fills of seeded
// lengths at seeded offsets in a buffer of the call's own, one chain per
// step (memory_ops.h). Base instructions: ERMSB and FSRM change only how
// fast they run, so the kernel runs everywhere and tests whichever path
// the processor takes for each length and alignment.
#include <cstddef>
#include <cstdint>

#include "stress/memory_ops.h"

namespace hwselftest::stress {
namespace {

#define EACH(M) M(0) M(1)
static_assert(kStringChains == 2, "EACH lists the chains");
// Each chain's word read and written through a pointer of its own: the
// compiler would otherwise load and store the pair as one vector and keep
// it in a vector register part of the time.
#define LOAD(r) Word x##r = ChainWord(in, r);
#define KEEP(r) HWSELFTEST_STRESS_IN_REGISTER(x##r);
#define STORE(r) PutChainWord(out, r, x##r);

// Step 0: the source's words, the guards, REP MOVSB, the fold.
inline Word Copy(Word* buffer, const Word* p, Word x) {
    const std::size_t from = SourceOffset(p[kCopySource]), to = DestinationOffset(p[kCopyDestination]);
    const std::size_t length = StringLength(p[kCopyLength]);
    PutSource(buffer, p + kStringHeaderWords, from, length, x);
    PutGuards(buffer, to, length, x);
    unsigned char* d = reinterpret_cast<unsigned char*>(buffer) + to;
    const unsigned char* s = reinterpret_cast<const unsigned char*>(buffer) + from;
    std::size_t n = length;
    __asm__ volatile("rep movsb" : "+D"(d), "+S"(s), "+c"(n) : : "memory");
    return FoldWindow(buffer, to, length, x);
}

// Step 1: the guards, REP STOSB of the value's low byte (the register's
// other bytes differ from it), the fold.
inline Word Fill(Word* buffer, const Word* p, Word x) {
    const std::size_t to = DestinationOffset(p[kFillDestination]);
    const std::size_t length = StringLength(p[kFillLength]);
    PutGuards(buffer, to, length, x);
    unsigned char* d = reinterpret_cast<unsigned char*>(buffer) + to;
    std::size_t n = length;
    const Word value = x ^ p[kFillValue];
    __asm__ volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(value) : "memory");
    return FoldWindow(buffer, to, length, x);
}

#define COPY(r) x##r = Copy(buffer, P(r), x##r);
#define FILL(r) x##r = Fill(buffer, P(r), x##r);
#define S0 HWSELFTEST_STRESS_INT_STEP(0, 0, EACH, COPY)
#define S1 HWSELFTEST_STRESS_INT_STEP(0, 0, EACH, FILL)

void RepStrings(const void* operands, const void* start, void* end, std::size_t steps) {
    constexpr std::size_t kStride = kStringOperandWords;
    // The buffer: kBufferPages pages from a page boundary.
    Word raw[kRawWords];
    Word* buffer = PageAligned(raw);
    const Word* o = static_cast<const Word*>(operands);
    const Word* in = static_cast<const Word*>(start);
    Word* out = static_cast<Word*>(end);
    EACH(LOAD)
    HWSELFTEST_STRESS_ROUNDS(2, S0 S1, if (left > 0) { S0 })
    EACH(STORE)
}

}  // namespace

void RepStringKernel(const void* o, const void* in, void* out, std::size_t steps) {
    RepStrings(o, in, out, steps);
}

}  // namespace hwselftest::stress
