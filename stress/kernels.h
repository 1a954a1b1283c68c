// SPDX-License-Identifier: Apache-2.0
// The stress kernels as the engine sees them: one table (table.cpp), each
// entry a kernel function compiled for its own extension in the file of its
// instruction class, the predicate that says whether it may run, and the
// reference that computes the same chains in baseline integer code.
//
// A kernel keeps `registers` chains, each `lanes` elements wide (a vector
// register's lanes, or the words of a multi-word integer), and runs them
// through `steps` steps. Step s of chain r applies the schedule's operation
// number s % period to the chain and the operands of index s - s % period +
// r (every step of a round reads the same index; an integer kernel's index
// holds an operand for each step of the round), so every chain sees its own
// sequence of operands from one array of steps + registers of them. A
// kernel is always started at a step whose phase is 0: the engine runs a
// batch in chunks and re-runs single steps from the reference's values this
// way.
//
// No step may lose what an earlier one computed: an error in a chain must
// reach its end. So a floating-point round divides by the operand it
// multiplied by, squares before it takes a square root (sqrt(x*x) is |x|
// exactly), and adds the conversions' results to the chain instead of
// rounding the chain itself to an integer or to binary32; a chain neither
// shrinks, which would let the operands absorb its errors, nor grows out of
// range.
#ifndef HWSELFTEST_STRESS_KERNELS_H
#define HWSELFTEST_STRESS_KERNELS_H

#include <cstddef>
#include <cstdint>

#include "hwselftest_stress.h"
#include "stress/soft_float.h"

namespace hwselftest::stress {

// The operations of the floating-point schedules. Each kernel's vector code
// executes exactly these, and FloatingReference computes them in soft float.
enum class Op : std::uint8_t {
    kMul,        // x = x * a
    kAdd,        // x = x + b
    kDiv,        // x = x / a
    kSub,        // x = x - a
    kSquare,     // x = x * x
    kSqrt,       // x = sqrt(x), x >= 0 after kSquare
    kAddInt,     // x = x + int32-to-float(float-to-int32(b * 2^16)) * 2^-16
    kAddNarrow,  // x = x + widen(narrow(a)): a through binary32 and back
    kFmadd,      // x = x * a + b
    kFmsub,      // x = x * a - b
    kFnmadd,     // x = -(x * a) + b
    kFnmsub,     // x = -(x * a) - b
    kInteger,    // an integer kernel's step: its reference knows what it is
    kAddInt64,   // x87: x = x + int64-to-float(float-to-int64(b * 2^k)) * 2^-k
    kAddRemainder,  // x87: x = x + the remainder of b * 2^100 by a (FPREM)
};

struct Step {
    Op op;
    Rounding rounding;
    bool masked;  // AVX-512: only the lanes of the chain's mask (ChainMask)
    const char* instruction;
};

struct Kernel;

// One step of one chain: `state` holds the chain's lanes, `operand` the
// operands of this step (operand_elements of them).
using ReferenceStep = void (*)(const Kernel& k, unsigned step_index, unsigned chain,
                               void* state, const void* operand);
// Fills `operand_count` operands and the chains' starting values.
using Generate = void (*)(const Kernel& k, std::uint64_t seed, void* operands,
                          std::size_t operand_count, void* start);
using KernelFunction = void (*)(const void* operands, const void* start, void* end,
                                std::size_t steps);

struct Kernel {
    const char* name;
    const char* extension;
    const char* instructions;
    bool (*supported)();
    KernelFunction run;
    unsigned element_bytes;
    unsigned registers;
    unsigned lanes;
    unsigned operand_elements;  // elements of one operand index
    unsigned active_lanes;      // bit mask: lanes the operations change (scalar kernels: 1;
                                // the x87 kernels: 1, their value's two words one operation)
    const Step* schedule;
    unsigned period;
    ReferenceStep reference;
    Generate generate;
};

// The table, in a fixed order; its version.
const Kernel* KernelTable();
int KernelCount();
constexpr std::uint32_t kTableVersion = 2;

// hwselftest_stress_run with a kernel given by its entry (a test's copy of
// one with another function); `index` goes into the failures and digest.
int RunKernel(const Kernel& k, int index, const struct hwselftest_stress_options* options,
              struct hwselftest_stress_result* result);

// The AVX-512 kernels' masks: chain r's masked steps change the lanes of
// ChainMask(r) only.
inline std::uint32_t ChainMask(unsigned chain) {
    constexpr std::uint32_t kMasks[4] = {0xA5C3u, 0x5A3Cu, 0x0FF0u, 0xF00Fu};
    return kMasks[chain % 4];
}

// The floating-point kernels' reference step and data.
void FloatingReference(const Kernel& k, unsigned step_index, unsigned chain, void* state,
                       const void* operand);
void FloatingGenerate(const Kernel& k, std::uint64_t seed, void* operands,
                      std::size_t operand_count, void* start);
// The same with multiplicands a near 1 (1 +- 2^-8 at most, random low
// bits): for the kernels of fused multiply-adds alone, which have no divide
// to undo a multiply.
void FusedGenerate(const Kernel& k, std::uint64_t seed, void* operands,
                   std::size_t operand_count, void* start);

// The data of every kernel comes from this generator (splitmix64).
inline std::uint64_t NextRandom(std::uint64_t* state) {
    std::uint64_t z = (*state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

// The extensions' predicates (features.cpp): CPUID, and the OS's XCR0 for
// the AVX and AVX-512 register state.
bool HasSse2();
bool HasAvx();
bool HasFma();
bool HasAvx2();
bool HasAvx512f();
bool HasPopcnt();
bool HasLzcnt();
bool HasBmi1();
bool HasBmi2();
bool HasAdx();
// The crypto kernels' (crypto.h): AES-NI, PCLMULQDQ and SSE4.2 on the SSE2
// state; VAES and VPCLMULQDQ with AVX (256 bits) or AVX-512F (512 bits).
bool HasAes();
bool HasPclmul();
bool HasSse42();
bool HasVaes();
bool HasVaes512();
bool HasVpclmul();
bool HasVpclmul512();
bool HasGfni();
bool HasGfni256();
bool HasGfni512();
bool HasSha();
inline bool Always() { return true; }
bool HasX87();

// For tests: where XGETBV's XCR0 comes from (nullptr: the instruction).
using Xcr0Reader = std::uint64_t (*)();
void ReplaceXcr0Reader(Xcr0Reader reader);

// The kernel functions, one file per instruction class.
void Sse2PackedDouble(const void*, const void*, void*, std::size_t);
void Sse2PackedSingle(const void*, const void*, void*, std::size_t);
void Sse2ScalarDouble(const void*, const void*, void*, std::size_t);
void Sse2ScalarSingle(const void*, const void*, void*, std::size_t);
void AvxPackedDouble(const void*, const void*, void*, std::size_t);
void AvxPackedSingle(const void*, const void*, void*, std::size_t);
void FmaPackedDouble(const void*, const void*, void*, std::size_t);
void FmaPackedSingle(const void*, const void*, void*, std::size_t);
void Avx512PackedDouble(const void*, const void*, void*, std::size_t);
void Avx512PackedSingle(const void*, const void*, void*, std::size_t);
// x87 (fp_x87.cpp, x87_reference.cpp): chains of extended values, each as
// two 8-byte elements (the significand; the sign and exponent, zero above
// them) counted as one operation; 64-bit and 53-bit precision control.
void X87Extended(const void*, const void*, void*, std::size_t);
void X87Double(const void*, const void*, void*, std::size_t);
void X87ReferenceExtended(const Kernel& k, unsigned step_index, unsigned chain, void* state,
                          const void* operand);
void X87ReferenceDouble(const Kernel& k, unsigned step_index, unsigned chain, void* state,
                        const void* operand);
// Operands of 64 and of 53 significant bits.
void X87GenerateExtended(const Kernel& k, std::uint64_t seed, void* operands,
                         std::size_t operand_count, void* start);
void X87GenerateDouble(const Kernel& k, std::uint64_t seed, void* operands,
                       std::size_t operand_count, void* start);
constexpr unsigned kX87Chains = 6;
// The scale k of the 64-bit conversion at 64 and at 53 bits.
constexpr int kX87Int64Scale[2] = {61, 50};

// Chains of the vector kernels: one per register but one (registers.h),
// of 8 registers in 32-bit code, 16 (32 with AVX-512) in 64-bit code.
#if defined(__x86_64__)
constexpr unsigned kVectorRegisters = 15;
constexpr unsigned kAvx512Registers = 31;
#else
constexpr unsigned kVectorRegisters = 7;
constexpr unsigned kAvx512Registers = 7;
#endif

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_KERNELS_H
