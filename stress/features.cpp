// SPDX-License-Identifier: Apache-2.0
// Which extensions may run: CPUID's bits, and for the AVX and AVX-512
// register state what the OS has enabled in XCR0 (read by XGETBV, which
// exists only where CPUID reports OSXSAVE). Everything is read afresh on
// every query through cpu/cpuid.h's seam, so a test's fake processor holds.
#include <atomic>
#include <cstdint>

#include "cpu/cpuid.h"
#include "stress/group.h"
#include "stress/kernels.h"
#include "stress/vector_integer.h"
#include "stress/vector_integer_avx512.h"

namespace hwselftest::stress {
namespace {

// XGETBV by its bytes: the baseline's assembler flags are not assumed to
// know the mnemonic, and no target attribute is needed for it.
std::uint64_t ExecuteXgetbv() {
    std::uint32_t eax, edx;
    __asm__ volatile(".byte 0x0f, 0x01, 0xd0" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

std::atomic<Xcr0Reader> xcr0Reader{ExecuteXgetbv};

struct Leaf {
    bool present;
    CpuidRegisters r;
};

Leaf Read(std::uint32_t leaf, std::uint32_t subleaf) {
    Leaf l{};
    l.present = ReadCpuid(leaf, subleaf, &l.r);
    return l;
}

bool Bit(std::uint32_t value, int bit) { return ((value >> bit) & 1) != 0; }

constexpr std::uint64_t kXcr0Sse = 1u << 1;
constexpr std::uint64_t kXcr0Avx = 1u << 2;
constexpr std::uint64_t kXcr0Avx512 = 7u << 5;  // opmask, ZMM0-15 upper halves, ZMM16-31

// CPUID's AVX bit, OSXSAVE, and XCR0 with `state` all set.
bool OsSaves(std::uint64_t state) {
    const Leaf l1 = Read(1, 0);
    if (!l1.present || !Bit(l1.r.ecx, 27)) return false;  // OSXSAVE
    return (xcr0Reader.load(std::memory_order_relaxed)() & state) == state;
}

bool Leaf7Ebx(int bit) {
    const Leaf l7 = Read(7, 0);
    return l7.present && Bit(l7.r.ebx, bit);
}

}  // namespace

void ReplaceXcr0Reader(Xcr0Reader reader) {
    xcr0Reader.store(reader != nullptr ? reader : ExecuteXgetbv, std::memory_order_relaxed);
}

bool HasSse2() { return CpuHasFeature(kFeatureSSE2); }

bool HasAvx() {
    const Leaf l1 = Read(1, 0);
    return l1.present && Bit(l1.r.ecx, 28) && OsSaves(kXcr0Sse | kXcr0Avx);
}

bool HasFma() {
    const Leaf l1 = Read(1, 0);
    return HasAvx() && l1.present && Bit(l1.r.ecx, 12);
}

// The compiler's AVX-512 code uses VEX encodings too (VZEROUPPER, moves), so
// AVX's own bit is needed beside AVX-512F's.
bool HasAvx512f() {
    return HasAvx() && Leaf7Ebx(16) && OsSaves(kXcr0Sse | kXcr0Avx | kXcr0Avx512);
}

bool HasPopcnt() { return CpuHasFeature(kFeaturePOPCNT); }

bool HasLzcnt() {
    const Leaf l = Read(0x80000001u, 0);
    return l.present && Bit(l.r.ecx, 5);
}

bool HasBmi1() { return Leaf7Ebx(3); }
bool HasBmi2() { return Leaf7Ebx(8); }
bool HasAdx() { return Leaf7Ebx(19); }

// The vector integer kernels'.
bool HasSsse3() { return CpuHasFeature(kFeatureSSSE3); }
bool HasSse41() { return CpuHasFeature(kFeatureSSE41); }
bool HasAvx2() { return HasAvx() && Leaf7Ebx(5); }

// The AVX-512 integer subsets: each with AVX-512F and its state, and BW for
// those whose byte and word forms need it.
namespace {
bool Leaf7Ecx(int bit) {
    const Leaf l7 = Read(7, 0);
    return l7.present && Bit(l7.r.ecx, bit);
}
}  // namespace
bool HasAvx512bw() { return HasAvx512f() && Leaf7Ebx(30); }
bool HasAvx512vbmi() { return HasAvx512bw() && Leaf7Ecx(1); }
bool HasAvx512vbmi2() { return HasAvx512bw() && Leaf7Ecx(6); }
bool HasAvx512vnni() { return HasAvx512f() && Leaf7Ecx(11); }
bool HasAvx512bitalg() { return HasAvx512bw() && Leaf7Ecx(12); }
bool HasAvx512vpopcntdq() { return HasAvx512f() && Leaf7Ecx(14); }

namespace {

bool Leaf1Ecx(int bit) {
    const Leaf l1 = Read(1, 0);
    return l1.present && Bit(l1.r.ecx, bit);
}

}  // namespace

bool HasCx8() {
    const Leaf l1 = Read(1, 0);
    return l1.present && Bit(l1.r.edx, 8);
}

bool HasCx16() {
#if defined(__x86_64__)
    return Leaf1Ecx(13);
#else
    return false;  // CMPXCHG16B needs 64-bit mode
#endif
}

bool HasAes() { return HasSse2() && Leaf1Ecx(25); }
bool HasPclmul() { return HasSse2() && Leaf1Ecx(1); }
bool HasSse42() { return CpuHasFeature(kFeatureSSE42); }
// The 256-bit forms are VEX-encoded: AVX's state, and AVX2 for the integer
// XOR of the carry-less multiply kernel.
bool HasVaes() { return HasAvx() && Leaf7Ecx(9); }
// AVX-512F's own bit does not imply AVX's (a hypervisor may clear one):
// both are asked, the kernels' VZEROUPPER being AVX's.
bool HasVaes512() { return HasAvx() && HasAvx512f() && Leaf7Ecx(9); }
bool HasVpclmul() { return HasAvx() && Leaf7Ebx(5) && Leaf7Ecx(10); }
bool HasVpclmul512() { return HasAvx() && HasAvx512f() && Leaf7Ecx(10); }
bool HasSha() { return HasSse2() && Leaf7Ebx(29); }
bool HasGfni() { return HasSse2() && Leaf7Ecx(8); }
bool HasGfni256() { return HasAvx() && Leaf7Ecx(8); }
bool HasGfni512() { return HasAvx() && HasAvx512f() && Leaf7Ebx(30) && Leaf7Ecx(8); }

}  // namespace hwselftest::stress
