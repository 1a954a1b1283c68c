// SPDX-License-Identifier: Apache-2.0
// The integer kernels: chains of general-register words. A chain is `lanes`
// words (a multi-word integer for the carry kernels, a value and a remainder
// for the divide kernel, one word otherwise); an operand index holds
// operand_elements words. Words are the machine's: 64 bits in 64-bit code,
// 32 bits (the instructions' 32-bit forms) in 32-bit code.
#ifndef HWSELFTEST_STRESS_INTEGER_H
#define HWSELFTEST_STRESS_INTEGER_H

#include <cstddef>
#include <cstdint>

#include "stress/kernels.h"

namespace hwselftest::stress {

using Word = std::uintptr_t;
using SignedWord = std::intptr_t;
constexpr unsigned kWordBits = 8 * sizeof(Word);

// Chains of the kernels of one word per chain: as many as keep the
// general registers busy without spilling them.
#if defined(__x86_64__)
constexpr unsigned kWordChains = 4;
constexpr unsigned kCarryChains = 2;
constexpr unsigned kAdxWords = 4;
#else
constexpr unsigned kWordChains = 2;
constexpr unsigned kCarryChains = 1;
constexpr unsigned kAdxWords = 2;
#endif

// Kernel functions (int_*.cpp) and the references (int_reference.cpp).
void CarryKernel(const void*, const void*, void*, std::size_t);
void MultiplyKernel(const void*, const void*, void*, std::size_t);
void DivideKernel(const void*, const void*, void*, std::size_t);
void ShiftKernel(const void*, const void*, void*, std::size_t);
void PopcntKernel(const void*, const void*, void*, std::size_t);
void LzcntKernel(const void*, const void*, void*, std::size_t);
void Bmi1Kernel(const void*, const void*, void*, std::size_t);
void Bmi2Kernel(const void*, const void*, void*, std::size_t);
void AdxKernel(const void*, const void*, void*, std::size_t);

void CarryReference(const Kernel&, unsigned, unsigned, void*, const void*);
void MultiplyReference(const Kernel&, unsigned, unsigned, void*, const void*);
void DivideReference(const Kernel&, unsigned, unsigned, void*, const void*);
void ShiftReference(const Kernel&, unsigned, unsigned, void*, const void*);
void PopcntReference(const Kernel&, unsigned, unsigned, void*, const void*);
void LzcntReference(const Kernel&, unsigned, unsigned, void*, const void*);
void Bmi1Reference(const Kernel&, unsigned, unsigned, void*, const void*);
void Bmi2Reference(const Kernel&, unsigned, unsigned, void*, const void*);
void AdxReference(const Kernel&, unsigned, unsigned, void*, const void*);
// Random words, for every integer kernel.
void IntegerGenerate(const Kernel&, std::uint64_t seed, void* operands, std::size_t operand_count,
                     void* start);

// The schedules, shared by the table and the kernels' files.
extern const Step kCarrySteps[2];
extern const Step kMultiplySteps[3];
extern const Step kDivideSteps[2];
extern const Step kShiftSteps[4];
extern const Step kPopcntSteps[1];
extern const Step kLzcntSteps[1];
extern const Step kBmi1Steps[6];
extern const Step kBmi2Steps[6];
extern const Step kAdxSteps[1];

}  // namespace hwselftest::stress

#define HWSELFTEST_STRESS_INT(name, ext, insns, pred, fn, chains, lanes, operand, steps, ref) \
    Kernel {                                                                                  \
        name, ext, insns, pred, fn, static_cast<unsigned>(sizeof(Word)), chains, lanes,        \
            operand, (1u << (lanes)) - 1, steps,                                              \
            static_cast<unsigned>(sizeof(steps) / sizeof(steps[0])), ref, IntegerGenerate      \
    }

#endif  // HWSELFTEST_STRESS_INTEGER_H
