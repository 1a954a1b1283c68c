// SPDX-License-Identifier: Apache-2.0
// Own address: every word is written with its own address (phase 0), then
// every word is checked (phase 1); then the same with the complement
// (phases 2 and 3). Two addresses that reach one cell leave one of them
// holding the other's address. A host runs phase 0 over all its threads'
// regions before any thread's phase 1, so aliases across regions show too.
#include "ram/walk.h"

namespace hwselftest::ram {

int OwnAddressPhase(Walk& w) {
    const std::uint64_t invert = w.phase < 2 ? 0 : ~std::uint64_t{0};
    if (w.phase % 2 == 0) {
        return BlocksUp(w, [&](std::size_t first, std::size_t count) {
            w.kernels.fill_address(w.base + first, count, invert);
        });
    }
    const auto expected = [&](std::size_t i) {
        return AddressWord(reinterpret_cast<std::uintptr_t>(w.base + i)) ^ invert;
    };
    return BlocksUp(w, [&](std::size_t first, std::size_t count) {
        ScanUp(
            w, first, count,
            [&](const std::uint64_t* p, std::size_t n, std::uint64_t* seen) {
                return w.kernels.verify_address(p, n, invert, seen);
            },
            expected, NoFinish);
    });
}

}  // namespace hwselftest::ram
