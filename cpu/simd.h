// SPDX-License-Identifier: Apache-2.0
// How the extension files declare their vector functions.
#ifndef HWSELFTEST_CPU_SIMD_H
#define HWSELFTEST_CPU_SIMD_H

// A function compiled for the named extensions alone, reached only after the
// caller's CPUID check. Every vector function has one shape: it loads its
// operands from the pointers it is given, executes the instructions under
// test and stores their raw results through pointers; the caller, baseline
// code, works out what the results must be and compares, so no expected value
// is computed by an instruction of the extension under test. Two comparisons
// take their reference from vector registers all the same: the SSE4.1
// extract and insert tests compare each lane with the same lane read by the
// shift route (PSRLDQ and MOVD, SSE2) in the same vector function, and the
// SSE4.1 min/max test checks the results against the operands as stored back
// from the registers the instructions read. Each such reference comes from
// another instruction than the one under test.
//
// noipa makes the function opaque in both directions: it is never inlined or
// cloned, the compiler assumes nothing about the operands it receives (so it
// cannot fold the instructions under test at compile time) nor about what it
// stores. It also realigns its stack on entry: its aligned vector locals need
// 16 bytes, which the Linux i386 ABI promises but 32-bit hosts built by other
// compilers often keep only to 4. For the same reason it reaches the caller's
// memory by unaligned loads and stores only.
#define HWSELFTEST_SIMD(...) \
    __attribute__((target(__VA_ARGS__), noipa, force_align_arg_pointer))

#endif  // HWSELFTEST_CPU_SIMD_H
