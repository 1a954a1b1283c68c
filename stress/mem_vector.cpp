// SPDX-License-Identifier: Apache-2.0
// The vector move kernels: whole vectors moved by unaligned loads and
// stores (SSE2 MOVDQU, AVX VMOVDQU, AVX-512 VMOVDQU64) through a register
// each, from a source to a destination at seeded offsets in the call's own
// buffer, so that they start at every alignment and split across cache
// lines and a page boundary (memory_ops.h). Each in the namespace of its
// extension, compiled for it alone and run only after CPUID (and XCR0) has
// reported it.
#include <immintrin.h>

#include <cstddef>

#include "cpu/simd.h"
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

// The step of chain x: the source and the guards by plain stores, the move
// by VECTOR-sized loads and stores through a register (the instruction
// INSN itself, in assembly, so that the compiler neither picks another nor
// merges the pairs into a copy), the fold.
#define HWSELFTEST_STRESS_MOVE_STEP(VECTOR, TYPE, INSN, REG)                                      \
    const std::size_t length = VectorLength(p[kCopyLength], VECTOR);                             \
    const std::size_t from = VectorSource(p[kCopySource], length);                               \
    const std::size_t to = VectorDestination(p[kCopyDestination], length);                      \
    PutSource(buffer, p + kStringHeaderWords, from, length, x);                                  \
    PutGuards(buffer, to, length, x);                                                            \
    const unsigned char* s = reinterpret_cast<const unsigned char*>(buffer) + from;              \
    unsigned char* d = reinterpret_cast<unsigned char*>(buffer) + to;                            \
    for (std::size_t i = 0; i < length; i += (VECTOR)) {                                         \
        TYPE v;                                                                                  \
        __asm__ volatile(INSN " %1, %0" : "=" REG(v) : "m"(*reinterpret_cast<const TYPE*>(s + i)) \
                         : "memory");                                                            \
        __asm__ volatile(INSN " %1, %0" : "=m"(*reinterpret_cast<TYPE*>(d + i)) : REG(v)         \
                         : "memory");                                                            \
    }                                                                                            \
    return FoldWindow(buffer, to, length, x);

#define MOVE(r) x##r = Move(buffer, P(r), x##r);
#define M0 HWSELFTEST_STRESS_INT_STEP(0, 0, EACH, MOVE)
#define HWSELFTEST_STRESS_MOVES                               \
    constexpr std::size_t kStride = kStringOperandWords;      \
    Word raw[kRawWords];                                      \
    Word* buffer = PageAligned(raw);                          \
    const Word* o = static_cast<const Word*>(operands);       \
    const Word* in = static_cast<const Word*>(start);         \
    Word* out = static_cast<Word*>(end);                      \
    EACH(LOAD)                                                \
    HWSELFTEST_STRESS_ROUNDS(1, M0, (void)left;)              \
    EACH(STORE)


namespace sse2 {

[[gnu::always_inline, gnu::target("sse2")]] inline Word Move(Word* buffer, const Word* p, Word x) {
    HWSELFTEST_STRESS_MOVE_STEP(16, __m128i, "movdqu", "x")
}

HWSELFTEST_SIMD("sse2") void Moves(const void* operands, const void* start, void* end, std::size_t steps) {
    HWSELFTEST_STRESS_MOVES
}

}  // namespace sse2

namespace avx {

[[gnu::always_inline, gnu::target("avx")]] inline Word Move(Word* buffer, const Word* p, Word x) {
    HWSELFTEST_STRESS_MOVE_STEP(32, __m256i, "vmovdqu", "x")
}

HWSELFTEST_SIMD("avx") void Moves(const void* operands, const void* start, void* end, std::size_t steps) {
    HWSELFTEST_STRESS_MOVES
}

}  // namespace avx

namespace avx512f {

[[gnu::always_inline, gnu::target("avx512f")]] inline Word Move(Word* buffer, const Word* p, Word x) {
    HWSELFTEST_STRESS_MOVE_STEP(64, __m512i, "vmovdqu64", "v")
}

HWSELFTEST_SIMD("avx512f") void Moves(const void* operands, const void* start, void* end,
                                       std::size_t steps) {
    HWSELFTEST_STRESS_MOVES
}

}  // namespace avx512f
}  // namespace

void Sse2MoveKernel(const void* o, const void* in, void* out, std::size_t steps) { sse2::Moves(o, in, out, steps); }
void AvxMoveKernel(const void* o, const void* in, void* out, std::size_t steps) { avx::Moves(o, in, out, steps); }
void Avx512MoveKernel(const void* o, const void* in, void* out, std::size_t steps) {
    avx512f::Moves(o, in, out, steps);
}

}  // namespace hwselftest::stress
