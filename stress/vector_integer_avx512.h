// SPDX-License-Identifier: Apache-2.0
// The AVX-512 vector integer kernels: chains of ZMM registers as 16 dwords,
// each step folded in by VPSHUFD (the dwords of every 128-bit lane
// rotated) and VPADDD as in stress/vector_integer.h; operands a and b. One
// kernel per CPUID bit: BW (with F's ternary logic, compress and expand and
// the opmask instructions), VBMI, VBMI2, VNNI, BITALG and VPOPCNTDQ, each
// behind that bit, AVX-512F and the OS's opmask and ZMM state.
#ifndef HWSELFTEST_STRESS_VECTOR_INTEGER_AVX512_H
#define HWSELFTEST_STRESS_VECTOR_INTEGER_AVX512_H

#include <cstddef>

#include "stress/kernels.h"

namespace hwselftest::stress {

// A chain per register but two: the rotated copy and an operand (the index
// VPERMI2B overwrites) take the others.
#if defined(__x86_64__)
constexpr unsigned kAvx512IntegerRegisters = 28;
#else
constexpr unsigned kAvx512IntegerRegisters = 6;
#endif

bool HasAvx512bw();
bool HasAvx512vbmi();
bool HasAvx512vbmi2();
bool HasAvx512vnni();
bool HasAvx512bitalg();
bool HasAvx512vpopcntdq();

void Avx512bwInteger(const void*, const void*, void*, std::size_t);
void Avx512vbmiInteger(const void*, const void*, void*, std::size_t);
void Avx512vbmi2Integer(const void*, const void*, void*, std::size_t);
void Avx512vnniInteger(const void*, const void*, void*, std::size_t);
void Avx512bitalgInteger(const void*, const void*, void*, std::size_t);
void Avx512vpopcntdqInteger(const void*, const void*, void*, std::size_t);

void Avx512bwReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Avx512vbmiReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Avx512vbmi2Reference(const Kernel&, unsigned, unsigned, void*, const void*);
void Avx512vnniReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Avx512bitalgReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Avx512vpopcntdqReference(const Kernel&, unsigned, unsigned, void*, const void*);

extern const Step kAvx512bwSteps[6];
extern const Step kAvx512vbmiSteps[2];
extern const Step kAvx512vbmi2Steps[2];
extern const Step kAvx512vnniSteps[2];
extern const Step kAvx512bitalgSteps[2];
extern const Step kAvx512vpopcntdqSteps[2];

// VPTERNLOGD's function (the majority of its three inputs) and the shift of
// the BW kernel's second opmask.
constexpr int kTernary = 0xE8;
constexpr int kMaskShift = 5;

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_VECTOR_INTEGER_AVX512_H
