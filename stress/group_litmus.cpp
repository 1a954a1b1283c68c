// SPDX-License-Identifier: Apache-2.0
// The store-buffering test, in pairs: members 2p and 2p + 1 (a last member
// without a partner plays both parts in turn). At step n, after the two
// have met:
//
//   member 2p:      x[n] = 1; fence; a[n] = y[n]
//   member 2p + 1:  y[n] = 1; fence; b[n] = x[n]
//
// Without the fence each store may wait in its core's store buffer while
// the load after it runs, and both loads can see 0. With it (MFENCE, or a
// LOCKed instruction, which drains the buffer as well) a[n] = b[n] = 0 is
// forbidden: at least one of the loads comes after the other member's store.
// Member 2p checks every step once both are done. Element: the pair;
// expected 1 (some load saw the other's store), actual 0.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "stress/group.h"

namespace hwselftest::stress {
namespace {

std::size_t Round(std::size_t n) { return (n + kLine - 1) / kLine * kLine; }

// A pair's part of the area: a line of meeting words (one each, and a word
// for the locked fence of each on its own line), then x, y, a, b.
struct Pair {
    std::uint32_t* meet[2];
    std::uint32_t* fence[2];
    volatile std::uint32_t* x;
    volatile std::uint32_t* y;
    volatile std::uint32_t* a;
    volatile std::uint32_t* b;
};

std::size_t PairBytes(std::size_t steps) { return 3 * kLine + 4 * Round(steps * 4); }

Pair PairOf(GroupCall& call, std::uint32_t pair) {
    unsigned char* p = call.area() + pair * PairBytes(call.steps());
    const std::size_t array = Round(call.steps() * 4);
    Pair r;
    r.meet[0] = reinterpret_cast<std::uint32_t*>(p);
    r.meet[1] = reinterpret_cast<std::uint32_t*>(p + 4);
    r.fence[0] = reinterpret_cast<std::uint32_t*>(p + kLine);
    r.fence[1] = reinterpret_cast<std::uint32_t*>(p + 2 * kLine);
    p += 3 * kLine;
    r.x = reinterpret_cast<volatile std::uint32_t*>(p);
    r.y = reinterpret_cast<volatile std::uint32_t*>(p + array);
    r.a = reinterpret_cast<volatile std::uint32_t*>(p + 2 * array);
    r.b = reinterpret_cast<volatile std::uint32_t*>(p + 3 * array);
    return r;
}

// MFENCE is SSE2's: the kernel runs only once CPUID has reported it.
namespace sse2 {
HWSELFTEST_SIMD("sse2") void Mfence(std::uint32_t*) { __asm__ volatile("mfence" ::: "memory"); }
}  // namespace sse2
using sse2::Mfence;

void LockedFence(std::uint32_t* word) {
    __asm__ volatile("lock orl $0, %0" : "+m"(*word) : : "memory");
}

template <void (*Fence)(std::uint32_t*)>
bool Repetition(GroupCall& call, const char* name) {
    const std::uint32_t me = call.index(), pair = me / 2, role = me % 2;
    const bool alone = (me ^ 1) >= call.members();
    const std::size_t steps = call.steps();
    Pair p = PairOf(call, pair);
    std::atomic_ref<std::uint32_t> mine(*p.meet[role]), theirs(*p.meet[role ^ 1]);
    const std::uint32_t from = static_cast<std::uint32_t>(call.repetition() * steps);
    for (std::size_t n = 0; n < steps; ++n) {
        if (alone) {
            p.x[n] = 1;
            Fence(p.fence[0]);
            p.a[n] = p.y[n];
            p.y[n] = 1;
            Fence(p.fence[1]);
            p.b[n] = p.x[n];
            continue;
        }
        // Meet the partner, so that both parts of step n run at once.
        const std::uint32_t at = from + static_cast<std::uint32_t>(n) + 1;
        mine.store(at, std::memory_order_release);
        for (unsigned spins = 0; static_cast<std::int32_t>(theirs.load(std::memory_order_acquire) - at) < 0;)
            if (!call.Spin(spins)) return false;
        if (role == 0) {
            p.x[n] = 1;
            Fence(p.fence[0]);
            p.a[n] = p.y[n];
        } else {
            p.y[n] = 1;
            Fence(p.fence[1]);
            p.b[n] = p.x[n];
        }
    }
    call.Count(steps);
    if (!call.Barrier()) return false;
    if (role == 0) {
        for (std::size_t n = 0; n < steps; ++n) {
            if (p.a[n] == 0 && p.b[n] == 0) call.Fail(pair, 1, 0, name, static_cast<std::uint32_t>(n), true);
            p.x[n] = 0;
            p.y[n] = 0;
            p.a[n] = 0;
            p.b[n] = 0;
        }
    }
    return true;
}

}  // namespace

std::size_t StoreBufferingBytes(std::uint32_t members, std::size_t steps) {
    return (members + 1) / 2 * PairBytes(steps);
}

bool StoreBufferingPrepare(GroupCall&) { return true; }

bool StoreBufferingMfenceRepetition(GroupCall& call) { return Repetition<Mfence>(call, "mfence"); }

bool StoreBufferingLockedRepetition(GroupCall& call) {
    return Repetition<LockedFence>(call, "lock or");
}

}  // namespace hwselftest::stress
