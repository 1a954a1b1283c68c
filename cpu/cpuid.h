// SPDX-License-Identifier: Apache-2.0
// The one raw CPUID query of the CPU check, and the leaf-1 feature bits it
// reads. Every probe reads CPUID again; nothing is cached.
#ifndef HWSELFTEST_CPU_CPUID_H
#define HWSELFTEST_CPU_CPUID_H

#include <cstdint>

namespace hwselftest {

enum class CpuidRegister { kEcx, kEdx };

struct CpuidFeature {
    CpuidRegister reg;
    std::uint32_t mask;
};

inline constexpr CpuidFeature kFeatureSSE{CpuidRegister::kEdx, 0x02000000u};     // EDX bit 25
inline constexpr CpuidFeature kFeatureSSE2{CpuidRegister::kEdx, 0x04000000u};    // EDX bit 26
inline constexpr CpuidFeature kFeatureSSE3{CpuidRegister::kEcx, 0x00000001u};    // ECX bit 0
inline constexpr CpuidFeature kFeatureSSSE3{CpuidRegister::kEcx, 0x00000200u};   // ECX bit 9
inline constexpr CpuidFeature kFeatureSSE41{CpuidRegister::kEcx, 0x00080000u};   // ECX bit 19
inline constexpr CpuidFeature kFeatureSSE42{CpuidRegister::kEcx, 0x00100000u};   // ECX bit 20
inline constexpr CpuidFeature kFeaturePOPCNT{CpuidRegister::kEcx, 0x00800000u};  // ECX bit 23

struct CpuidRegisters {
    std::uint32_t eax, ebx, ecx, edx;
};

// The one raw query: executes CPUID with EAX = leaf and ECX = subleaf and
// returns false, with *out untouched, when the processor has no CPUID or not
// that leaf. Every probe goes through it.
bool ReadCpuid(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* out);

// Where ReadCpuid's answers come from: the instruction itself, or for a unit
// test a fake processor. ReplaceCpuidReader(nullptr) puts the instruction
// back. The shipped library never replaces it.
using CpuidReader = bool (*)(std::uint32_t leaf, std::uint32_t subleaf, CpuidRegisters* out);
void ReplaceCpuidReader(CpuidReader reader);

// Reads CPUID leaf 1 (ECX = 0) and tells whether the feature's bit is set.
// A processor without CPUID, or without leaf 1, reports no feature.
bool CpuHasFeature(CpuidFeature feature);

}  // namespace hwselftest

#endif  // HWSELFTEST_CPU_CPUID_H
