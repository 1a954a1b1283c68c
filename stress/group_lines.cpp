// SPDX-License-Identifier: Apache-2.0
// line-passing: eight lines go round the group, each from member to member
// in index order. A line holds a sequence number (its first word) and
// fifteen words of data that the seed gives for that number. The member
// whose turn a number is waits until the line carries it, checks the data
// the member before it wrote, writes the data of the next number and then
// the number itself: a line whose data does not arrive whole with its
// number, or arrives stale, is found by the member that reads it. Element:
// line * 15 + word - 1.
//
// Step s of member i is line s % 8's pass number s / 8 in the repetition;
// pass j of line k by member i is that line's number
// rep * members * passes(k) + j * members + i.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "stress/group.h"

namespace hwselftest::stress {
namespace {

constexpr unsigned kLines = 8;
constexpr unsigned kWords = 15;

std::uint32_t Passes(unsigned line, std::size_t steps) {
    return static_cast<std::uint32_t>(steps / kLines + (line < steps % kLines ? 1 : 0));
}

// The data of number n of a line (none before the first pass).
std::uint32_t Data(const GroupCall& call, unsigned line, std::uint32_t number, unsigned word) {
    if (number == 0) return 0;
    return static_cast<std::uint32_t>(call.Value(line, number, word));
}

}  // namespace

std::size_t LinePassingBytes(std::uint32_t, std::size_t) { return kLines * kLine; }

bool LinePassingPrepare(GroupCall&) { return true; }

bool LinePassingRepetition(GroupCall& call) {
    const std::uint32_t members = call.members(), me = call.index();
    const std::size_t steps = call.steps();
    for (std::size_t s = 0; s < steps; ++s) {
        const unsigned line = static_cast<unsigned>(s % kLines);
        const std::uint32_t pass = static_cast<std::uint32_t>(s / kLines);
        const std::uint32_t number = static_cast<std::uint32_t>(
            call.repetition() * members * Passes(line, steps) + std::uint64_t{pass} * members + me);
        std::uint32_t* words = reinterpret_cast<std::uint32_t*>(call.area() + line * kLine);
        std::atomic_ref<std::uint32_t> sequence(words[0]);
        for (unsigned spins = 0; sequence.load(std::memory_order_acquire) != number;)
            if (!call.Spin(spins)) return false;
        volatile std::uint32_t* data = words;
        for (unsigned w = 1; w <= kWords; ++w) {
            const std::uint32_t want = Data(call, line, number, w), got = data[w];
            if (got != want)
                call.Fail(line * kWords + w - 1, want, got, "mov (line passed between cores)",
                          static_cast<std::uint32_t>(s), true);
        }
        for (unsigned w = 1; w <= kWords; ++w) data[w] = Data(call, line, number + 1, w);
        sequence.store(number + 1, std::memory_order_release);
    }
    call.Count(steps * 2 * kWords);
    // The last numbers are everyone's before the next repetition begins.
    return call.Barrier();
}

}  // namespace hwselftest::stress
