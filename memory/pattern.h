// SPDX-License-Identifier: Apache-2.0
// What the memory test bodies share besides their contract: the random
// pattern source, the comparison of the two halves and the read of the
// caller's run flag.
#ifndef HWSELFTEST_MEMORY_PATTERN_H
#define HWSELFTEST_MEMORY_PATTERN_H

#include <atomic>
#include <cstdint>

namespace hwselftest {

// One random pattern value in 0..0xFFFF, from a random device and an MT19937
// engine made for this call alone.
std::uint32_t MemRandomValue();

// The value MemRandomValue returns when the random device hands it `seed`.
std::uint32_t MemRandomValueFromSeed(std::uint32_t seed);

// The bodies that write a random value into every word draw this many at a
// time: the seeds first, one fresh device each, then the seeding recurrences
// of all of them side by side (as many chains as the widest run keeps in
// flight: a chain is one serial run of multiplies, and fewer leave the
// multiplier waiting on the one before).
inline constexpr std::uint32_t kMemRandomBatch = 128;

// values[k] = MemRandomValueFromSeed(seeds[k]) for k < n, n at most
// kMemRandomBatch.
void MemRandomValuesFromSeeds(const std::uint32_t* seeds, std::uint32_t* values,
                              std::uint32_t n);

// Pattern values for a body that takes one per word, handed out in the order
// drawn. Next() draws a new batch when the last is used up, never more values
// in all than the body said it would take, so a body that runs to its end has
// drawn exactly one value per word. A body that stops early may leave up to a
// batch less one drawn and unused.
class MemRandomStream {
public:
    explicit MemRandomStream(std::uint32_t total) : undrawn_(total) {}
    std::uint32_t Next() {
        if (next_ == drawn_) Refill();
        return values_[next_++];
    }

private:
    void Refill();
    std::uint32_t undrawn_;
    std::uint32_t next_ = 0;
    std::uint32_t drawn_ = 0;
    std::uint32_t values_[kMemRandomBatch];
};

// Compares word i of the second half with word i of the first half, i rising,
// reading the run flag before each pair. Returns 0 when all pairs are equal,
// kMemCheckFailed at the first unequal one, kMemCancelled on a cleared flag and
// kMemMallocFailed for a null half.
unsigned long MemCompareHalves(std::uint32_t* first, std::uint32_t* second,
                               std::uint32_t count, int& runFlag);

// The reads of MemCompareHalves, for bodies that compare in a loop of their
// own: the halves are known to be present, and an unequal pair gives the
// body's own failure code.
unsigned long ComparePairs(std::uint32_t* first, std::uint32_t* second, std::uint32_t count,
                           int& runFlag, unsigned long failure);

// Another thread may clear the flag while a body runs, so every read must be
// a real load of the caller's int, never a value kept in a register.
inline bool RunFlagSet(int& flag) {
    return std::atomic_ref<int>(flag).load(std::memory_order_relaxed) != 0;
}

}  // namespace hwselftest

#endif  // HWSELFTEST_MEMORY_PATTERN_H
