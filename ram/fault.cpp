// SPDX-License-Identifier: Apache-2.0
// The one place where a word that read back wrong becomes a fault in the
// caller's result: what kind of fault it looks like, whether it stays, and
// the counts by kind and bit.
#include <cstddef>
#include <cstdint>

#include "hwselftest_ram.h"
#include "ram/walk.h"

namespace hwselftest::ram {
namespace {

// Reads of a word again, and writes and reads of its expected value, on a
// fault: enough to tell a cell that cannot hold a value from one that was
// flipped once.
constexpr int kRereads = 3;

// The address whose own-address value `value` is (with `invert` undone), or
// 0 when it is none: a word's address is 8-aligned and not 0, in a 32-bit
// process the same in both halves of the word, and in a 64-bit one below
// 2^47, where user space ends.
std::uint64_t OwnAddressOf(std::uint64_t value, std::uint64_t invert) {
    std::uint64_t a = value ^ invert;
    if constexpr (sizeof(std::uintptr_t) == 4) {
        if ((a >> 32) != (a & 0xFFFFFFFFu)) return 0;
        a &= 0xFFFFFFFFu;
    } else if (a >> 47 != 0) {
        return 0;
    }
    return a % 8 == 0 ? a : 0;
}

// Reads the word again; when it is still wrong and `rewrite` allows,
// writes the expected value and reads it back, and with `restore` writes
// back what the word held (so that what another address may share with it
// is left alone).
std::uint32_t Persistence(Word* p, std::uint64_t expected, bool rewrite, bool restore,
                          std::uint64_t* reread) {
    std::uint64_t held = *p;
    *reread = held;
    bool wrong = held != expected;
    for (int k = 1; k < kRereads && !wrong; ++k) {
        held = *p;
        wrong = held != expected;
    }
    if (!wrong) return HWSELFTEST_RAM_ONCE;
    if (!rewrite) return HWSELFTEST_RAM_STAYS;
    bool stuck = false;
    for (int k = 0; k < kRereads; ++k) {
        *p = expected;
        stuck = stuck || *p != expected;
    }
    if (restore) *p = held;
    return stuck ? HWSELFTEST_RAM_STUCK : HWSELFTEST_RAM_STAYS;
}

void CountBits(std::uint64_t bits, std::uint64_t& mask, std::uint64_t* counts) {
    mask |= bits;
    for (unsigned b = 0; b < 64; ++b) {
        if ((bits >> b) & 1) ++counts[b];
    }
}

}  // namespace

void Walk::Fault(std::size_t index, std::uint64_t expected, std::uint64_t actual,
                 std::size_t source) {
    Word* p = base + index;
    const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(base + index));
    std::uint32_t kind = HWSELFTEST_RAM_FAULT_DATA;
    std::uint64_t partner = 0, reread = actual;
    std::uint32_t persistence = 0;
    if (source != kNoSource && static_cast<std::uint64_t>(base[source]) == actual) {
        // A faithful copy of a wrong word: set right, so that it is not
        // copied or reported again.
        kind = HWSELFTEST_RAM_FAULT_COPY;
        partner = reinterpret_cast<std::uintptr_t>(base + source);
        *p = expected;
    } else {
        // Own address reading another word's address: the two may be one
        // cell. A partner outside the region may be another thread's word,
        // which that thread may be reading right now: the word is then only
        // read again, never rewritten, lest that thread see the rewrite.
        std::uint64_t other = 0;
        if (algorithm == HWSELFTEST_RAM_OWN_ADDRESS) {
            const std::uint64_t invert = expected ^ AddressWord(reinterpret_cast<std::uintptr_t>(p));
            other = OwnAddressOf(actual, invert);
        }
        const auto first = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(base));
        const bool outside = other != 0 && (other < first || other - first >= words * 8);
        // Own address gives the word back what it held: its partner may be
        // the same cell, and is checked after it; so does a word whose copy
        // is checked after it. Elsewhere the word keeps its expected value,
        // so that a later check of the same data (block move's, narrow
        // writes') does not report it again.
        const bool keep = algorithm == HWSELFTEST_RAM_OWN_ADDRESS || index < sources_end;
        persistence = Persistence(p, expected, !outside, keep, &reread);
        if (other != 0 && persistence == HWSELFTEST_RAM_STAYS) {
            kind = HWSELFTEST_RAM_FAULT_ADDRESS;
            partner = other;
        }
    }
    const std::uint64_t bits = expected ^ actual;
    if (result.faults != nullptr && result.stored < result.capacity) {
        hwselftest_ram_fault& f = result.faults[result.stored++];
        f = hwselftest_ram_fault{};
        f.address = address;
        f.expected = expected;
        f.actual = actual;
        f.bits = bits;
        f.algorithm = static_cast<std::uint32_t>(algorithm);
        f.pass = options.pass;
        f.phase = phase;
        f.kind = kind;
        f.partner = partner;
        f.reread = reread;
        f.persistence = persistence;
    }
    ++result.total;
    CountBits(bits, result.bit_mask, result.bit_faults);
    ++result.persistence[persistence];
    switch (kind) {
        case HWSELFTEST_RAM_FAULT_DATA:
            ++result.data_faults;
            CountBits(bits, result.data_bit_mask, result.data_bit_faults);
            break;
        case HWSELFTEST_RAM_FAULT_ADDRESS:
            ++result.address_faults;
            CountBits(address ^ partner, result.address_bit_mask, result.address_bit_faults);
            break;
        default:
            ++result.copy_faults;
            break;
    }
}

}  // namespace hwselftest::ram
