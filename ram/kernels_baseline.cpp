// SPDX-License-Identifier: Apache-2.0
// The loops without vector instructions: what a processor without SSE2 runs
// (and any processor when a host asks for the baseline). Every access goes
// through a volatile pointer, so each word is really read and written once,
// in order; on i386 a word is two 32-bit accesses.
#include <cstddef>
#include <cstdint>

#include "ram/kernels.h"
#include "ram/random_words.h"

namespace hwselftest::ram {

// The pattern's phase counts from p, not from an address: word i takes pattern[i % kPeriodWords].
// With a period of five eight-word chunks, word 43 takes pattern[3]. A region filled in pieces
// therefore matches one filled whole only if each piece starts a multiple of kPeriodWords into it.
void BaselineFillPeriodic(std::uint64_t* p, std::size_t words, const std::uint64_t* pattern) {
    volatile std::uint64_t* w = p;
    for (std::size_t i = 0; i < words; ++i) w[i] = pattern[i % kPeriodWords];
}

// words must be a multiple of kChunkWords, since the inner loop reads a whole chunk each time:
// with 12 words it would read up to word 15. The result is the start of the first chunk that
// differs, or words when none does.
std::size_t BaselineVerifyPeriodic(const std::uint64_t* p, std::size_t words,
                                   const std::uint64_t* pattern, std::uint64_t* seen) {
    const volatile std::uint64_t* w = p;
    for (std::size_t i = 0; i < words; i += kChunkWords) {
        std::uint64_t diff = 0;
        for (std::size_t j = 0; j < kChunkWords; ++j) {
            seen[j] = w[i + j];
            diff |= seen[j] ^ pattern[(i + j) % kPeriodWords];
        }
        // The index is the chunk's, not the word's: a wrong word 19 gives 16, and the caller finds
        // the word at seen[3]. The chunk is judged only after its last read, so seen is complete
        // here.
        if (diff != 0) return i;
    }
    return words;
}

// index is the place of p's first word in the random sequence, so a region can be filled in pieces
// if each passes its own starting index.
void BaselineFillRandom(std::uint64_t* p, std::size_t words, std::uint64_t seed, std::uint64_t index) {
    volatile std::uint64_t* w = p;
    for (std::size_t i = 0; i < words; ++i) w[i] = RandomWord(seed, index + i);
}

std::size_t BaselineVerifyRandom(const std::uint64_t* p, std::size_t words, std::uint64_t seed,
                                 std::uint64_t index, std::uint64_t invert, std::uint64_t* seen) {
    const volatile std::uint64_t* w = p;
    for (std::size_t i = 0; i < words; i += kChunkWords) {
        std::uint64_t diff = 0;
        for (std::size_t j = 0; j < kChunkWords; ++j) {
            seen[j] = w[i + j];
            // The XOR is zero only where the word equals its random word XOR invert. With invert
            // all ones this accepts what BaselineMarchRandom leaves behind.
            diff |= seen[j] ^ RandomWord(seed, index + i + j) ^ invert;
        }
        if (diff != 0) return i;
    }
    return words;
}

// On a mismatch at i the chunks before it already hold the complement, while chunk i and those
// after it are unwritten. To go on from a later chunk, p and index must advance by the same number
// of words.
std::size_t BaselineMarchRandom(std::uint64_t* p, std::size_t words, std::uint64_t seed,
                                std::uint64_t index, std::uint64_t* seen) {
    volatile std::uint64_t* w = p;
    for (std::size_t i = 0; i < words; i += kChunkWords) {
        std::uint64_t diff = 0;
        for (std::size_t j = 0; j < kChunkWords; ++j) {
            seen[j] = w[i + j];
            diff |= seen[j] ^ RandomWord(seed, index + i + j);
        }
        if (diff != 0) return i;
        for (std::size_t j = 0; j < kChunkWords; ++j) w[i + j] = ~RandomWord(seed, index + i + j);
    }
    return words;
}

namespace {

using Word = volatile std::uint64_t;

void Fill(std::uint64_t* p, std::size_t words, std::uint64_t value) {
    Word* w = p;
    for (std::size_t i = 0; i < words; ++i) w[i] = value;
}

// Every word is read once, into seen: the caller judges what was read, not
// what a second read would give.
std::size_t Verify(const std::uint64_t* p, std::size_t words, std::uint64_t value,
                   std::uint64_t* seen) {
    const Word* w = p;
    for (std::size_t i = 0; i < words; i += kChunkWords) {
        std::uint64_t diff = 0;
        for (std::size_t j = 0; j < kChunkWords; ++j) {
            seen[j] = w[i + j];
            diff |= seen[j] ^ value;
        }
        if (diff != 0) return i;
    }
    return words;
}

// Reads a chunk into seen, then, when it holds `expect` throughout, writes
// it; a chunk that differs is left for the caller.
bool MarchChunk(Word* c, std::uint64_t expect, std::uint64_t write, std::uint64_t* seen) {
    std::uint64_t diff = 0;
    for (std::size_t j = 0; j < kChunkWords; ++j) {
        seen[j] = c[j];
        diff |= seen[j] ^ expect;
    }
    // True means a mismatch, and it returns before the first store, so the chunk keeps its
    // contents.
    if (diff != 0) return true;
    for (std::size_t j = 0; j < kChunkWords; ++j) c[j] = write;
    return false;
}

std::size_t MarchUp(std::uint64_t* p, std::size_t words, std::uint64_t expect,
                    std::uint64_t write, std::uint64_t* seen) {
    Word* w = p;
    for (std::size_t i = 0; i < words; i += kChunkWords) {
        if (MarchChunk(w + i, expect, write, seen)) return i;
    }
    return words;
}

std::size_t MarchDown(std::uint64_t* p, std::size_t words, std::uint64_t expect,
                      std::uint64_t write, std::uint64_t* seen) {
    Word* w = p;
    // i must land exactly on zero: were words not a multiple of kChunkWords, the unsigned
    // subtraction would wrap. Returning words for success is unambiguous, as the highest chunk
    // starts at words - kChunkWords.
    for (std::size_t i = words; i != 0;) {
        i -= kChunkWords;
        // Downwards within the chunk too.
        std::uint64_t diff = 0;
        // The test comes before the decrement, so j runs from 7 to 0 without an unsigned value
        // going below zero. seen is still filled in address order.
        for (std::size_t j = kChunkWords; j-- != 0;) {
            seen[j] = w[i + j];
            diff |= seen[j] ^ expect;
        }
        if (diff != 0) return i;
        for (std::size_t j = kChunkWords; j-- != 0;) w[i + j] = write;
    }
    return words;
}

void FillAddress(std::uint64_t* p, std::size_t words, std::uint64_t invert) {
    Word* w = p;
    for (std::size_t i = 0; i < words; ++i) {
        // The value depends on where the word lies, so these contents copied to another address do
        // not pass VerifyAddress there.
        w[i] = AddressWord(reinterpret_cast<std::uintptr_t>(p + i)) ^ invert;
    }
}

std::size_t VerifyAddress(const std::uint64_t* p, std::size_t words, std::uint64_t invert,
                          std::uint64_t* seen) {
    const Word* w = p;
    for (std::size_t i = 0; i < words; i += kChunkWords) {
        std::uint64_t diff = 0;
        for (std::size_t j = 0; j < kChunkWords; ++j) {
            seen[j] = w[i + j];
            diff |= seen[j] ^ AddressWord(reinterpret_cast<std::uintptr_t>(p + i + j)) ^ invert;
        }
        if (diff != 0) return i;
    }
    return words;
}

// The copy runs upwards, so if dst lay above src and overlapped it, later reads would return words
// already overwritten.
void Copy(std::uint64_t* dst, const std::uint64_t* src, std::size_t words) {
    Word* d = dst;
    const Word* s = src;
    for (std::size_t i = 0; i < words; ++i) d[i] = s[i];
}

// Plain 32-bit and byte stores: through the cache, which merges them into
// whole lines (partial lines on the bus need SSE2's streaming stores).
void NarrowDwords(std::uint64_t* p, std::size_t words, std::uint64_t value, unsigned first) {
    volatile std::uint32_t* d = reinterpret_cast<volatile std::uint32_t*>(p);
    const std::uint32_t half[2] = {static_cast<std::uint32_t>(value),
                                   static_cast<std::uint32_t>(value >> 32)};
    for (std::size_t i = 0; i < words; ++i) {
        // The half written alternates by chunk, and the other half keeps its contents. With first
        // = 1, word 9 is in chunk 1, kind is 0, and d[18], its low half, is written. A second call
        // with the other parity of first completes each word.
        const unsigned kind = (first + static_cast<unsigned>(i / kChunkWords)) & 1;
        d[2 * i + kind] = half[kind];
    }
}

void NarrowBytes(std::uint64_t* p, std::size_t words, const std::uint64_t* value, unsigned first) {
    volatile unsigned char* b = reinterpret_cast<volatile unsigned char*>(p);
    for (std::size_t i = 0; i < words; ++i) {
        const unsigned kind = (first + static_cast<unsigned>(i / kChunkWords)) & 1;
        // kind picks both the value and the bytes: even bytes come from value[0], odd ones from
        // value[1].
        for (unsigned j = kind; j < 8; j += 2) {
            // Byte j keeps its place in the little-endian word: j = 3 stores bits 24 to 31.
            b[8 * i + j] = static_cast<unsigned char>(value[kind] >> (8 * j));
        }
    }
}

// The entries are matched by position. Fill and FillAddress share a signature, as do MarchUp and
// MarchDown, so swapping such a pair would still compile.
constexpr Kernels kBaseline{Fill,
                            Verify,
                            MarchUp,
                            MarchDown,
                            FillAddress,
                            VerifyAddress,
                            Copy,
                            NarrowDwords,
                            NarrowBytes,
                            BaselineFillPeriodic,
                            BaselineVerifyPeriodic,
                            BaselineFillRandom,
                            BaselineVerifyRandom,
                            BaselineMarchRandom};

}  // namespace

const Kernels& BaselineKernels() { return kBaseline; }

}  // namespace hwselftest::ram
