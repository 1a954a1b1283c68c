// SPDX-License-Identifier: Apache-2.0
// Shared counters under locked instructions. Eight counters, each on a line
// of its own; step s of member i works on counter (s + i) % 8, so every
// counter is fought over by every member at once.
//
// lock-xadd: every step adds 1 with LOCK XADD, which returns the counter's
// value before it: a ticket. In a repetition the tickets of a counter are
// exactly the numbers from its value at the start, one for every step that
// adds to it, each handed out once. A member writes its index into the log
// entry of every ticket it was given; once all have finished, each member
// checks its share of the log (an entry left empty: a ticket given twice, so
// some member's XADD returned a wrong value) and of the counters (a total
// that lost or gained an add). A ticket out of range is found by the member
// that received it. Elements: 0-7 a counter's total, 8-15 an empty log entry
// of that counter, 16-23 a ticket out of range.
//
// lock-cmpxchg, lock-cmpxchg8b, lock-cmpxchg16b: every step adds the seed's
// increment for the member and step (32, 64 or 128 bits wide) by a compare-
// and-exchange loop that takes the counter's current value from the failed
// exchange. Every member knows every increment, so the counters' totals are
// known; each member checks its share of them after every repetition.
// An add whose exchange never succeeds (2^16 attempts) ends the member's
// repetition with a failure at its counter. Elements: a counter (the
// 128-bit kernel: 2c the low, 2c + 1 the high word).
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "stress/group.h"

namespace hwselftest::stress {
namespace {

constexpr unsigned kCounters = 8;

unsigned CounterOf(std::uint32_t member, std::size_t step) {
    return static_cast<unsigned>((step + member) % kCounters);
}

// How many adds counter c gets in one repetition: every member's steps on it.
std::uint32_t AddsTo(unsigned c, std::uint32_t members, std::size_t steps) {
    std::uint64_t n = 0;
    for (std::uint32_t m = 0; m < members; ++m) {
        const std::size_t first = (c + kCounters - m % kCounters) % kCounters;
        if (first < steps) n += (steps - first + kCounters - 1) / kCounters;
    }
    return static_cast<std::uint32_t>(n);
}

volatile std::uint32_t* Counter32(GroupCall& call, unsigned c) {
    return reinterpret_cast<volatile std::uint32_t*>(call.area() + c * kLine);
}

std::uint32_t Xadd(volatile std::uint32_t* p, std::uint32_t v) {
    __asm__ volatile("lock xaddl %0, %1" : "+r"(v), "+m"(*p) : : "memory");
    return v;
}

}  // namespace

std::size_t LockXaddBytes(std::uint32_t members, std::size_t steps) {
    return kCounters * kLine + std::size_t{members} * steps * sizeof(std::uint32_t);
}

bool LockXaddPrepare(GroupCall&) { return true; }

bool LockXaddRepetition(GroupCall& call) {
    const std::uint32_t members = call.members(), me = call.index();
    const std::size_t steps = call.steps();
    std::uint32_t adds[kCounters], base[kCounters];
    std::size_t log_at[kCounters];
    std::size_t at = 0;
    for (unsigned c = 0; c < kCounters; ++c) {
        adds[c] = AddsTo(c, members, steps);
        base[c] = static_cast<std::uint32_t>(call.repetition() * adds[c]);
        log_at[c] = at;
        at += adds[c];
    }
    volatile std::uint32_t* log =
        reinterpret_cast<volatile std::uint32_t*>(call.area() + kCounters * kLine);
    for (std::size_t s = 0; s < steps; ++s) {
        const unsigned c = CounterOf(me, s);
        const std::uint32_t ticket = Xadd(Counter32(call, c), 1);
        const std::uint32_t offset = ticket - base[c];
        if (offset >= adds[c]) {
            call.Fail(2 * kCounters + c, base[c], ticket, "lock xadd", static_cast<std::uint32_t>(s),
                      true);
            continue;
        }
        log[log_at[c] + offset] = me + 1;
    }
    call.Count(steps);
    if (!call.Barrier()) return false;
    for (unsigned c = me; c < kCounters; c += members) {
        const std::uint32_t want = base[c] + adds[c], got = *Counter32(call, c);
        if (got != want) call.Fail(c, want, got, "lock xadd", 0, false);
    }
    // This member's share of the log: entries me * steps to (me + 1) * steps.
    for (std::size_t e = std::size_t{me} * steps; e < std::size_t{me + 1} * steps; ++e) {
        if (log[e] == 0) {
            unsigned c = 0;
            while (c + 1 < kCounters && log_at[c + 1] <= e) ++c;
            call.Fail(kCounters + c, base[c] + static_cast<std::uint32_t>(e - log_at[c]), 0,
                      "lock xadd", 0, false);
        }
        log[e] = 0;
    }
    return true;
}

// The compare-and-exchange kernels: counters of 32, 64 and 128 bits, each
// 16 bytes apart from nothing else on its line.
namespace {

struct Wide {
    std::uint64_t low, high;
};

Wide Add(Wide a, Wide b) {
    const std::uint64_t low = a.low + b.low;
    return {low, a.high + b.high + (low < a.low ? 1 : 0)};
}

Wide Times(Wide a, std::uint64_t n) {
    Wide r{0, 0};
    for (int bit = 63; bit >= 0; --bit) {
        r = Add(r, r);
        if ((n >> bit) & 1) r = Add(r, a);
    }
    return r;
}

// The increment of a member's step.
Wide Increment(const GroupCall& call, std::uint32_t member, std::size_t step) {
    return {call.Value(member, step, 0), call.Value(member, step, 1)};
}

// Every counter's total over one repetition, in the call's scratch.
const Wide* Totals(const GroupCall& call) { return static_cast<const Wide*>(call.scratch()); }

// Attempts of one add before the exchange is taken to be broken (each
// failed attempt means another member's succeeded: no member loses this
// often to the others).
constexpr std::uint64_t kAttempts = 1u << 16;

template <typename Exchange>
bool CounterRepetition(GroupCall& call, unsigned words, const Wide* totals, const char* name,
                       Exchange exchange) {
    const std::uint32_t members = call.members(), me = call.index();
    const std::size_t steps = call.steps();
    std::uint64_t attempts = 0;
    for (std::size_t s = 0; s < steps; ++s) {
        const unsigned c = CounterOf(me, s);
        const std::uint64_t n = exchange(call.area() + c * kLine, Increment(call, me, s));
        attempts += n;
        if (n > kAttempts) {
            // The rest of the repetition would spin as long: its totals
            // are off now, and its checks say so.
            call.Fail(words == 4 ? 2 * c : c, 1, 0, name, static_cast<std::uint32_t>(s), true);
            break;
        }
    }
    call.Count(attempts);
    if (!call.Barrier()) return false;
    const std::uint64_t mask = words == 1 ? 0xFFFFFFFFull : ~0ull;
    for (unsigned c = me; c < kCounters; c += members) {
        Wide want = Times(totals[c], call.repetition() + 1);
        const unsigned char* p = call.area() + c * kLine;
        Wide got{0, 0};
        std::memcpy(&got.low, p, words == 1 ? 4 : 8);
        if (words == 4) std::memcpy(&got.high, p + 8, 8);
        if ((got.low & mask) != (want.low & mask))
            call.Fail(words == 4 ? 2 * c : c, want.low & mask, got.low & mask, name, 0, false);
        if (words == 4 && got.high != want.high) call.Fail(2 * c + 1, want.high, got.high, name, 0, false);
    }
    return true;
}

}  // namespace

std::size_t LockCounterBytes(std::uint32_t, std::size_t) { return kCounters * kLine; }

bool LockCmpxchgPrepare(GroupCall& call) {
    Wide* totals = static_cast<Wide*>(call.Scratch(kCounters * sizeof(Wide)));
    if (totals == nullptr) {
        call.NoMemory();
        return false;
    }
    for (unsigned c = 0; c < kCounters; ++c) totals[c] = {0, 0};
    for (std::uint32_t m = 0; m < call.members(); ++m) {
        if (call.Stopped()) return false;
        for (std::size_t s = 0; s < call.steps(); ++s)
            totals[CounterOf(m, s)] = Add(totals[CounterOf(m, s)], Increment(call, m, s));
    }
    return true;
}

bool LockCmpxchgRepetition(GroupCall& call) {
    return CounterRepetition(call, 1, Totals(call), "lock cmpxchg",
                             [](unsigned char* at, Wide add) -> std::uint64_t {
        volatile std::uint32_t* p = reinterpret_cast<volatile std::uint32_t*>(at);
        const std::uint32_t by = static_cast<std::uint32_t>(add.low);
        std::uint32_t old = *p;
        for (std::uint64_t n = 1;; ++n) {
            bool done;
            __asm__ volatile("lock cmpxchgl %3, %1"
                             : "+a"(old), "+m"(*p), "=@ccz"(done)
                             : "r"(old + by)
                             : "memory");
            if (done || n > kAttempts) return n;
        }
    });
}

bool LockCmpxchg8bRepetition(GroupCall& call) {
    return CounterRepetition(call, 2, Totals(call), "lock cmpxchg8b",
                             [](unsigned char* at, Wide add) -> std::uint64_t {
        volatile std::uint64_t* p = reinterpret_cast<volatile std::uint64_t*>(at);
        // A torn read is no harm: the exchange fails and returns the value.
        const std::uint64_t first = *p;
        std::uint32_t low = static_cast<std::uint32_t>(first), high = static_cast<std::uint32_t>(first >> 32);
        for (std::uint64_t n = 1;; ++n) {
            const std::uint64_t next = ((std::uint64_t{high} << 32) | low) + add.low;
            bool done;
            __asm__ volatile("lock cmpxchg8b %2"
                             : "+a"(low), "+d"(high), "+m"(*p), "=@ccz"(done)
                             : "b"(static_cast<std::uint32_t>(next)),
                               "c"(static_cast<std::uint32_t>(next >> 32))
                             : "memory");
            if (done || n > kAttempts) return n;
        }
    });
}

bool LockCmpxchg16bRepetition(GroupCall& call) {
#if defined(__x86_64__)
    return CounterRepetition(call, 4, Totals(call), "lock cmpxchg16b",
                             [](unsigned char* at, Wide add) -> std::uint64_t {
        struct alignas(16) Pair {
            std::uint64_t low, high;
        };
        volatile Pair* p = reinterpret_cast<volatile Pair*>(at);
        std::uint64_t low = p->low, high = p->high;
        for (std::uint64_t n = 1;; ++n) {
            const Wide next = Add({low, high}, add);
            bool done;
            __asm__ volatile("lock cmpxchg16b %2"
                             : "+a"(low), "+d"(high), "+m"(*p), "=@ccz"(done)
                             : "b"(next.low), "c"(next.high)
                             : "memory");
            if (done || n > kAttempts) return n;
        }
    });
#else
    (void)call;
    return false;  // never called: HasCx16 is false in 32-bit code
#endif
}

}  // namespace hwselftest::stress
