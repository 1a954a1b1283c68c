// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/fault_kinds.h"

namespace hwcheck {
namespace {

// Gathers the engine's fault counts over a run and moves some address faults to the data side at
// the end. Add sums the counts and keeps a bounded sample of address faults and march bit masks;
// Kinds then tests each kept address fault against those masks. The result of a judgement can
// change as further masks arrive, so Kinds belongs after the last Add.
constexpr std::size_t kAddressFaultsKept = 1u << 16;
constexpr std::size_t kMarchMasksKept = 4096;

// Adds (or takes away) one fault in the bits of `bits`.
void CountBits(std::uint64_t bits, std::uint64_t* counts, bool add) {
    for (unsigned b = 0; b < 64; ++b)
        if ((bits >> b) & 1) add ? ++counts[b] : --counts[b];
}

std::uint64_t MaskOf(const std::uint64_t* counts) {
    std::uint64_t mask = 0;
    for (unsigned b = 0; b < 64; ++b)
        if (counts[b]) mask |= std::uint64_t{1} << b;
    return mask;
}

}  // namespace

void FaultClassifier::Add(int algorithm, const hwselftest_ram_result& r) {
    engine_.data += r.data_faults;
    engine_.address += r.address_faults;
    engine_.copies += r.copy_faults;
    for (unsigned b = 0; b < 64; ++b) {
        engine_.dataBits[b] += r.data_bit_faults[b];
        engine_.addressLines[b] += r.address_bit_faults[b];
    }
    const bool march =
        algorithm == HWSELFTEST_RAM_MARCH_SOLID || algorithm == HWSELFTEST_RAM_MARCH_WALKING;
    for (std::size_t i = 0; i < r.stored; ++i) {
        const hwselftest_ram_fault& f = r.faults[i];
        if (f.kind == HWSELFTEST_RAM_FAULT_ADDRESS && addressFaults_.size() < kAddressFaultsKept)
            addressFaults_.push_back(f);
        if (march && f.kind == HWSELFTEST_RAM_FAULT_DATA && marchMasks_.size() < kMarchMasksKept)
            marchMasks_.insert(f.bits);
    }
}

bool FaultClassifier::TakenAsData(const hwselftest_ram_fault& f) const {
    if (f.kind != HWSELFTEST_RAM_FAULT_ADDRESS) return false;
    // A march mask of 0x8 lies within fault bits 0x18 and matches; 0x28 does not, because of bit
    // 0x20. Zero is skipped as it would lie within any fault's bits.
    for (std::uint64_t bits : marchMasks_)
        if (bits != 0 && (bits & ~f.bits) == 0) return true;
    return false;
}

FaultKinds FaultClassifier::Kinds() const {
    // Works on a copy, so engine_ keeps the plain sums and a repeated call does not move the same
    // faults twice.
    FaultKinds k = engine_;
    for (const hwselftest_ram_fault& f : addressFaults_) {
        if (!TakenAsData(f)) continue;
        ++k.addressTakenAsData;
        ++k.data;
        --k.address;
        CountBits(f.bits, k.dataBits, true);
        CountBits(f.address ^ f.partner, k.addressLines, false);
    }
    // Built after the moves, so a line whose count dropped to zero leaves the mask.
    k.dataBitMask = MaskOf(k.dataBits);
    k.addressLineMask = MaskOf(k.addressLines);
    return k;
}

}  // namespace hwcheck
