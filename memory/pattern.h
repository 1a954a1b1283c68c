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
