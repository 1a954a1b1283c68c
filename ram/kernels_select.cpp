// SPDX-License-Identifier: Apache-2.0
// Which table of loops a call takes: the widest the processor and the
// operating system support, within what the options' flags allow.
#include <cpuid.h>

#include <cstdint>

#include "cpu/cpuid.h"
#include "hwselftest_ram.h"
#include "ram/kernels.h"

namespace hwselftest::ram {
namespace {

// XCR0, once CPUID has said the OS uses XSAVE (leaf 1, ECX bit 27); else 0.
std::uint32_t EnabledState() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(1, 0, &eax, &ebx, &ecx, &edx)) return 0;
    constexpr unsigned kOsxsave = 1u << 27, kAvx = 1u << 28;
    if ((ecx & (kOsxsave | kAvx)) != (kOsxsave | kAvx)) return 0;
    unsigned low = 0, high = 0;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return low;
}

// Leaf 7's EBX, or 0.
std::uint32_t ExtendedFeatures() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return 0;
    return ebx;
}

// AVX2: leaf 7 EBX bit 5, the OS saving the XMM and YMM state (XCR0 bits
// 1 and 2).
bool HasAvx2() {
    constexpr std::uint32_t kYmmState = 0x6;
    return (EnabledState() & kYmmState) == kYmmState && (ExtendedFeatures() & (1u << 5)) != 0;
}

// AVX-512 F and DQ: leaf 7 EBX bits 16 and 17, the OS saving the XMM, YMM,
// mask and ZMM state (XCR0 bits 1, 2, 5, 6 and 7).
bool HasAvx512() {
    constexpr std::uint32_t kZmmState = 0xE6;
    constexpr std::uint32_t kFAndDq = (1u << 16) | (1u << 17);
    return (EnabledState() & kZmmState) == kZmmState && (ExtendedFeatures() & kFAndDq) == kFAndDq;
}

}  // namespace

const Kernels& SelectKernels(std::uint32_t flags) {
    if ((flags & HWSELFTEST_RAM_FLAG_BASELINE) != 0 || !CpuHasFeature(kFeatureSSE2)) {
        return BaselineKernels();
    }
    if ((flags & (HWSELFTEST_RAM_FLAG_SSE2 | HWSELFTEST_RAM_FLAG_AVX2)) == 0 && HasAvx512()) {
        return Avx512Kernels();
    }
    if ((flags & HWSELFTEST_RAM_FLAG_SSE2) == 0 && HasAvx2()) return Avx2Kernels();
    return Sse2Kernels();
}

}  // namespace hwselftest::ram
