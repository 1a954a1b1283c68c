// SPDX-License-Identifier: Apache-2.0
// The vector integer kernels: chains of XMM (and YMM) registers viewed as
// 32-bit lanes, each step an instruction of the unit under test (or two in
// sequence) applied to the chain and a memory operand, then folded into the
// chain by a lane rotation and an add:
//
//   t = rotate the chain's dwords (PSHUFD; VPERMQ of qwords for AVX2)
//   x = op(x, a, b)
//   x = x + t (PADDD)
//
// A change in one dword of the chain reaches the rotated copy unchanged, and
// the lane of op's result it is added to does not depend on it (the ops
// work within dwords, or within qwords for the AVX2 rotation), so a wrong
// value is never cancelled by the step that follows it: it reaches the end
// of the batch. The ops that move data across lanes (shuffles, packs,
// horizontal adds) keep that almost always.
//
// An operand index holds vectors a and b (and for AVX2 c, counts from 0 to
// 70, and d, gather indices of dwords within the index itself).
#ifndef HWSELFTEST_STRESS_VECTOR_INTEGER_H
#define HWSELFTEST_STRESS_VECTOR_INTEGER_H

#include <cstddef>
#include <cstdint>

#include "stress/kernels.h"

namespace hwselftest::stress {

// Chains of the kernels that need a second temporary register: the mask
// of PBLENDVB (XMM0), the index of VPERMD, the gather's index, mask and
// destination.
constexpr unsigned kBlendRegisters = kVectorRegisters - 1;
constexpr unsigned kGatherRegisters = kVectorRegisters - 2;

bool HasSsse3();
bool HasSse41();
bool HasAvx2();

void Sse2Integer(const void*, const void*, void*, std::size_t);
void Ssse3Integer(const void*, const void*, void*, std::size_t);
void Sse41Integer(const void*, const void*, void*, std::size_t);
void Avx2Integer(const void*, const void*, void*, std::size_t);

void Sse2IntegerReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Ssse3IntegerReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Sse41IntegerReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Avx2IntegerReference(const Kernel&, unsigned, unsigned, void*, const void*);
// Chains of random dwords; operands of mixed kinds (random, small signed
// values, values at the saturation limits) so that saturation both happens
// and does not; AVX2's c and d as above.
void VectorIntegerGenerate(const Kernel&, std::uint64_t seed, void* operands,
                           std::size_t operand_count, void* start);

extern const Step kSse2IntegerSteps[12];
extern const Step kSsse3IntegerSteps[9];
extern const Step kSse41IntegerSteps[9];
extern const Step kAvx2IntegerSteps[8];

// The rotation of the SSE kernels' chains (PSHUFD's immediate: dwords 1, 2,
// 3, 0) and of AVX2's (VPERMQ's: qwords 1, 2, 3, 0); PALIGNR's and PBLENDW's
// immediates.
constexpr int kRotate = 0x39;
constexpr int kAlign = 7;
constexpr int kBlendWords = 0xA5;

}  // namespace hwselftest::stress

#define HWSELFTEST_STRESS_VECTOR_INT(name, ext, insns, pred, fn, chains, lanes, vectors, steps, \
                                     ref)                                                      \
    Kernel {                                                                                   \
        name, ext, insns, pred, fn, 4, chains, lanes, (vectors) * (lanes), (1u << (lanes)) - 1, \
            steps, static_cast<unsigned>(sizeof(steps) / sizeof(steps[0])), ref,              \
            VectorIntegerGenerate                                                              \
    }

#endif  // HWSELFTEST_STRESS_VECTOR_INTEGER_H
