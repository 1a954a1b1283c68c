// How the extension files declare their vector functions.
#ifndef HWSELFTEST_CPU_SIMD_H
#define HWSELFTEST_CPU_SIMD_H

// A function compiled for the named extensions alone, reached only after the
// caller's CPUID check. It stays out of line so its instructions never merge
// into baseline code, and it realigns its stack on entry: its aligned vector
// stores need 16 bytes, which the Linux i386 ABI promises but 32-bit hosts
// built by other compilers often keep only to 4.
#define HWSELFTEST_SIMD(...) \
    __attribute__((target(__VA_ARGS__), noinline, force_align_arg_pointer))

#endif  // HWSELFTEST_CPU_SIMD_H
