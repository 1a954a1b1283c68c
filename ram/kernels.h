// SPDX-License-Identifier: Apache-2.0
// The inner loops of the RAM test: one table of them per code path.
//
// Every loop works on whole 64-byte chunks (8 words) of one block and checks
// each chunk at once against the value it computes in registers. A loop that
// reads stops at the first chunk that differs anywhere, copies the words it
// read there into `seen` and returns the chunk's index; the caller, baseline
// code, works out which words were wrong and reports them, then resumes after
// that chunk. Without a difference a loop returns `words`.
//
// The vector table's loops run only once CPUID has reported SSE2; the
// baseline table's are plain C++ through volatile pointers.
#ifndef HWSELFTEST_RAM_KERNELS_H
#define HWSELFTEST_RAM_KERNELS_H

#include <cstddef>
#include <cstdint>

namespace hwselftest::ram {

constexpr std::size_t kChunkWords = 8;

// The value the own-address test writes to the word at `address`: the
// address itself, in both halves of the word in a 32-bit process.
inline std::uint64_t AddressWord(std::uintptr_t address) {
    if constexpr (sizeof(std::uintptr_t) == 8) {
        return address;
    } else {
        return static_cast<std::uint64_t>(address) << 32 | address;
    }
}

struct Kernels {
    // Writes `value` to every word, by streaming stores where there are.
    void (*fill)(std::uint64_t* p, std::size_t words, std::uint64_t value);
    // Reads every word and compares it with `value`.
    std::size_t (*verify)(const std::uint64_t* p, std::size_t words, std::uint64_t value,
                          std::uint64_t* seen);
    // A march element: each chunk read and compared with `expect`, then
    // written with `write`, chunk after chunk upwards. The chunk that
    // differs is left as it was read (the caller looks at it again, then
    // writes it).
    std::size_t (*march_up)(std::uint64_t* p, std::size_t words, std::uint64_t expect,
                            std::uint64_t write, std::uint64_t* seen);
    // The same downwards: from the last chunk to the first. Returns the
    // index of the chunk that differs, or `words`; the caller resumes below it.
    std::size_t (*march_down)(std::uint64_t* p, std::size_t words, std::uint64_t expect,
                              std::uint64_t write, std::uint64_t* seen);
    // Writes AddressWord(address of the word) ^ invert to every word.
    void (*fill_address)(std::uint64_t* p, std::size_t words, std::uint64_t invert);
    std::size_t (*verify_address)(const std::uint64_t* p, std::size_t words,
                                  std::uint64_t invert, std::uint64_t* seen);
    // Copies `words` words from src to dst (streaming stores where there are).
    void (*copy)(std::uint64_t* dst, const std::uint64_t* src, std::size_t words);
    // Narrow writes, chunk after chunk, the chunks alternating between two
    // kinds, kind `first` first (NarrowDwords and NarrowBytes below): the
    // selected 32-bit halves of each word written with those of `value`
    // (streaming 32-bit stores where there are), or the selected bytes of
    // each word with those of value[kind] (byte-masked streaming stores).
    void (*narrow_dwords)(std::uint64_t* p, std::size_t words, std::uint64_t value, unsigned first);
    void (*narrow_bytes)(std::uint64_t* p, std::size_t words, const std::uint64_t* value,
                         unsigned first);
    // Periodic data: word j of the loop's words gets pattern[j % 40] (40
    // words: the period of modulo-20's data in whole chunks), by streaming
    // stores where there are; and its verify.
    void (*fill_periodic)(std::uint64_t* p, std::size_t words, const std::uint64_t* pattern);
    std::size_t (*verify_periodic)(const std::uint64_t* p, std::size_t words,
                                   const std::uint64_t* pattern, std::uint64_t* seen);
    // Random data: word j of the loop's words gets RandomWord(seed, index + j)
    // (random_words.h), by streaming stores where there are; its verify
    // against those values xored with `invert`; and a march element that
    // reads them and writes their complements (a chunk that differs is left
    // unwritten, as march_up leaves it).
    void (*fill_random)(std::uint64_t* p, std::size_t words, std::uint64_t seed, std::uint64_t index);
    std::size_t (*verify_random)(const std::uint64_t* p, std::size_t words, std::uint64_t seed,
                                 std::uint64_t index, std::uint64_t invert, std::uint64_t* seen);
    std::size_t (*march_random)(std::uint64_t* p, std::size_t words, std::uint64_t seed,
                                std::uint64_t index, std::uint64_t* seen);
};

constexpr std::size_t kPeriodWords = 40;

// The parts of each word a narrow write of chunk kind k (0 or 1) writes:
// the low or the high 32 bits; the even or the odd bytes.
constexpr std::uint64_t kNarrowDwords[2] = {0x00000000FFFFFFFFull, 0xFFFFFFFF00000000ull};
constexpr std::uint64_t kNarrowBytes[2] = {0x00FF00FF00FF00FFull, 0xFF00FF00FF00FF00ull};

const Kernels& BaselineKernels();
// Only for a processor whose CPUID reports SSE2.
const Kernels& Sse2Kernels();
// Only once CPUID and XCR0 have reported AVX2 (with the OS saving the YMM
// registers), or AVX-512 F and DQ (with the OS saving the ZMM and mask
// registers).
const Kernels& Avx2Kernels();
const Kernels& Avx512Kernels();

// The table for a call with these options' flags.
const Kernels& SelectKernels(std::uint32_t flags);

// The baseline loops of the periodic and random data, which the SSE2 table
// shares (they are plain C++ through volatile pointers).
void BaselineFillPeriodic(std::uint64_t* p, std::size_t words, const std::uint64_t* pattern);
std::size_t BaselineVerifyPeriodic(const std::uint64_t* p, std::size_t words,
                                   const std::uint64_t* pattern, std::uint64_t* seen);
void BaselineFillRandom(std::uint64_t* p, std::size_t words, std::uint64_t seed, std::uint64_t index);
std::size_t BaselineVerifyRandom(const std::uint64_t* p, std::size_t words, std::uint64_t seed,
                                 std::uint64_t index, std::uint64_t invert, std::uint64_t* seen);
std::size_t BaselineMarchRandom(std::uint64_t* p, std::size_t words, std::uint64_t seed,
                                std::uint64_t index, std::uint64_t* seen);

}  // namespace hwselftest::ram

#endif  // HWSELFTEST_RAM_KERNELS_H
