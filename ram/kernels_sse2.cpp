// SPDX-License-Identifier: Apache-2.0
// The loops with SSE2: 16-byte loads and stores, streaming stores for the
// phases that only write, one comparison per 64-byte chunk. Every function
// of sse2:: is compiled for SSE2 alone (cpu/simd.h) and reached only through
// Sse2Kernels(), which the engine takes once CPUID has reported SSE2; the
// caller's memory is 64-byte aligned, so aligned accesses are used.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "ram/kernels.h"

namespace hwselftest::ram {
namespace {
namespace sse2 {

// Helpers that take or give vectors, inlined into the loops (a call would
// pass vectors by an ABI the baseline code does not share).
#define HWSELFTEST_RAM_SSE2_INLINE __attribute__((target("sse2"), always_inline)) inline

// True when any bit of x is set: x is the OR of what was read xored with
// what was expected, so a set bit is a bit that differs.
HWSELFTEST_RAM_SSE2_INLINE bool AnySet(__m128i x) {
    return _mm_movemask_epi8(_mm_cmpeq_epi32(x, _mm_setzero_si128())) != 0xFFFF;
}

// The OR over a chunk read as a, b, c, d of each vector xored with the
// value expected of it: the bits that differ anywhere in the chunk.
HWSELFTEST_RAM_SSE2_INLINE __m128i ChunkXor(__m128i a, __m128i b, __m128i c, __m128i d,
                                            __m128i e0, __m128i e1, __m128i e2, __m128i e3) {
    return _mm_or_si128(_mm_or_si128(_mm_xor_si128(a, e0), _mm_xor_si128(b, e1)),
                        _mm_or_si128(_mm_xor_si128(c, e2), _mm_xor_si128(d, e3)));
}

// True when a chunk differs from the values expected of its four vectors.
HWSELFTEST_RAM_SSE2_INLINE bool ChunkDiffers(__m128i a, __m128i b, __m128i c, __m128i d,
                                             __m128i e0, __m128i e1, __m128i e2, __m128i e3) {
    return AnySet(ChunkXor(a, b, c, d, e0, e1, e2, e3));
}

// The read loops ask for the line 4 KiB ahead of the chunk they read (or
// behind, downwards), as the AVX2 and AVX-512 ones do (kernels_avx512.cpp):
// a hint that never faults; every word is still read by the loop. q is the
// chunk's first vector.
constexpr std::size_t kAheadBytes = 4096;

HWSELFTEST_RAM_SSE2_INLINE void Ahead(const __m128i* q) {
    _mm_prefetch(reinterpret_cast<const char*>(q) + kAheadBytes, _MM_HINT_T0);
}

// The address is formed as an integer: a pointer below the region's start
// would be undefined.
HWSELFTEST_RAM_SSE2_INLINE void Behind(const __m128i* q) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(q) - kAheadBytes),
                 _MM_HINT_T0);
}

HWSELFTEST_RAM_SSE2_INLINE void Keep(__m128i a, __m128i b, __m128i c, __m128i d, std::uint64_t* seen) {
    __m128i* s = reinterpret_cast<__m128i*>(seen);
    _mm_storeu_si128(s, a);
    _mm_storeu_si128(s + 1, b);
    _mm_storeu_si128(s + 2, c);
    _mm_storeu_si128(s + 3, d);
}

HWSELFTEST_SIMD("sse2") void Fill(std::uint64_t* p, std::size_t words, std::uint64_t value) {
    const __m128i v = _mm_set1_epi64x(static_cast<long long>(value));
    __m128i* q = reinterpret_cast<__m128i*>(p);
    for (std::size_t i = 0; i < words / 2; i += 4) {
        _mm_stream_si128(q + i, v);
        _mm_stream_si128(q + i + 1, v);
        _mm_stream_si128(q + i + 2, v);
        _mm_stream_si128(q + i + 3, v);
    }
    _mm_sfence();
}

// Two chunks per step: a read-only loop has nothing else to overlap its
// loads with.
HWSELFTEST_SIMD("sse2") std::size_t Verify(const std::uint64_t* p, std::size_t words,
                                            std::uint64_t value, std::uint64_t* seen) {
    const __m128i e = _mm_set1_epi64x(static_cast<long long>(value));
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    std::size_t i = 0;
    for (; i + 8 <= words / 2; i += 8) {
        Ahead(q + i);
        Ahead(q + i + 4);
        const __m128i a = _mm_load_si128(q + i), b = _mm_load_si128(q + i + 1);
        const __m128i c = _mm_load_si128(q + i + 2), d = _mm_load_si128(q + i + 3);
        const __m128i f = _mm_load_si128(q + i + 4), g = _mm_load_si128(q + i + 5);
        const __m128i h = _mm_load_si128(q + i + 6), k = _mm_load_si128(q + i + 7);
        const __m128i x0 = ChunkXor(a, b, c, d, e, e, e, e);
        const __m128i x1 = ChunkXor(f, g, h, k, e, e, e, e);
        if (AnySet(_mm_or_si128(x0, x1))) {
            // Judged as read: a second read might not show it again.
            if (AnySet(x0)) {
                Keep(a, b, c, d, seen);
                return 2 * i;
            }
            Keep(f, g, h, k, seen);
            return 2 * (i + 4);
        }
    }
    // The rest, one chunk at a time.
    for (; i < words / 2; i += 4) {
        const __m128i a = _mm_load_si128(q + i), b = _mm_load_si128(q + i + 1);
        const __m128i c = _mm_load_si128(q + i + 2), d = _mm_load_si128(q + i + 3);
        if (ChunkDiffers(a, b, c, d, e, e, e, e)) {
            Keep(a, b, c, d, seen);
            return 2 * i;
        }
    }
    return words;
}

// A march element's reads and writes of the chunk at q: its four vectors
// read into a, b, c, d, or written with w; downwards from the last vector
// to the first.
template <bool kUp>
HWSELFTEST_RAM_SSE2_INLINE void ReadChunk(const __m128i* q, __m128i& a, __m128i& b, __m128i& c,
                                          __m128i& d) {
    if constexpr (kUp) {
        a = _mm_load_si128(q), b = _mm_load_si128(q + 1);
        c = _mm_load_si128(q + 2), d = _mm_load_si128(q + 3);
    } else {
        d = _mm_load_si128(q + 3), c = _mm_load_si128(q + 2);
        b = _mm_load_si128(q + 1), a = _mm_load_si128(q);
    }
}

template <bool kUp>
HWSELFTEST_RAM_SSE2_INLINE void WriteChunk(__m128i* q, __m128i w) {
    if constexpr (kUp) {
        _mm_store_si128(q, w);
        _mm_store_si128(q + 1, w);
        _mm_store_si128(q + 2, w);
        _mm_store_si128(q + 3, w);
    } else {
        _mm_store_si128(q + 3, w);
        _mm_store_si128(q + 2, w);
        _mm_store_si128(q + 1, w);
        _mm_store_si128(q, w);
    }
}

// A march element over `words` words: each chunk read and compared with
// `expect`, then written with `write`, upwards or downwards. Returns the
// index of the first chunk that differs (in the order of the walk), which
// is left unwritten, or `words`.
template <bool kUp>
HWSELFTEST_RAM_SSE2_INLINE std::size_t MarchElement(std::uint64_t* p, std::size_t words,
                                                    std::uint64_t expect, std::uint64_t write,
                                                    std::uint64_t* seen) {
    const __m128i e = _mm_set1_epi64x(static_cast<long long>(expect));
    const __m128i w = _mm_set1_epi64x(static_cast<long long>(write));
    __m128i* q = reinterpret_cast<__m128i*>(p);
    for (std::size_t i = kUp ? 0 : words / 2; kUp ? i < words / 2 : i != 0; i += kUp ? 4 : 0) {
        if constexpr (!kUp) i -= 4;
        if constexpr (kUp) {
            Ahead(q + i);
        } else {
            Behind(q + i);
        }
        __m128i a, b, c, d;
        ReadChunk<kUp>(q + i, a, b, c, d);
        if (ChunkDiffers(a, b, c, d, e, e, e, e)) {
            Keep(a, b, c, d, seen);
            return 2 * i;
        }
        WriteChunk<kUp>(q + i, w);
    }
    return words;
}

HWSELFTEST_SIMD("sse2") std::size_t MarchUp(std::uint64_t* p, std::size_t words,
                                             std::uint64_t expect, std::uint64_t write,
                                             std::uint64_t* seen) {
    return MarchElement<true>(p, words, expect, write, seen);
}

HWSELFTEST_SIMD("sse2") std::size_t MarchDown(std::uint64_t* p, std::size_t words,
                                               std::uint64_t expect, std::uint64_t write,
                                               std::uint64_t* seen) {
    return MarchElement<false>(p, words, expect, write, seen);
}

// The own-address values of the first two words at p, and the step from one
// vector to the next (16 bytes): 64-bit lanes on x86_64, and on i386 32-bit
// lanes with the address in both halves of each word.
HWSELFTEST_RAM_SSE2_INLINE __m128i FirstAddresses(const std::uint64_t* p) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
#if defined(__x86_64__)
    return _mm_set_epi64x(static_cast<long long>(a + 8), static_cast<long long>(a));
#else
    return _mm_set_epi32(static_cast<int>(a + 8), static_cast<int>(a + 8), static_cast<int>(a),
                         static_cast<int>(a));
#endif
}

HWSELFTEST_RAM_SSE2_INLINE __m128i Advance(__m128i addresses, int bytes) {
#if defined(__x86_64__)
    return _mm_add_epi64(addresses, _mm_set1_epi64x(bytes));
#else
    return _mm_add_epi32(addresses, _mm_set1_epi32(bytes));
#endif
}

HWSELFTEST_SIMD("sse2") void FillAddress(std::uint64_t* p, std::size_t words,
                                          std::uint64_t invert) {
    const __m128i inv = _mm_set1_epi64x(static_cast<long long>(invert));
    __m128i at = FirstAddresses(p);
    __m128i* q = reinterpret_cast<__m128i*>(p);
    for (std::size_t i = 0; i < words / 2; ++i) {
        _mm_stream_si128(q + i, _mm_xor_si128(at, inv));
        at = Advance(at, 16);
    }
    _mm_sfence();
}

HWSELFTEST_SIMD("sse2") std::size_t VerifyAddress(const std::uint64_t* p, std::size_t words,
                                                   std::uint64_t invert, std::uint64_t* seen) {
    const __m128i inv = _mm_set1_epi64x(static_cast<long long>(invert));
    __m128i at = FirstAddresses(p);
    const __m128i* q = reinterpret_cast<const __m128i*>(p);
    for (std::size_t i = 0; i < words / 2; i += 4) {
        Ahead(q + i);
        const __m128i a = _mm_load_si128(q + i), b = _mm_load_si128(q + i + 1);
        const __m128i c = _mm_load_si128(q + i + 2), d = _mm_load_si128(q + i + 3);
        const __m128i e0 = _mm_xor_si128(at, inv), e1 = _mm_xor_si128(Advance(at, 16), inv);
        const __m128i e2 = _mm_xor_si128(Advance(at, 32), inv);
        const __m128i e3 = _mm_xor_si128(Advance(at, 48), inv);
        if (ChunkDiffers(a, b, c, d, e0, e1, e2, e3)) {
            Keep(a, b, c, d, seen);
            return 2 * i;
        }
        at = Advance(at, 64);
    }
    return words;
}

HWSELFTEST_SIMD("sse2") void Copy(std::uint64_t* dst, const std::uint64_t* src,
                                   std::size_t words) {
    __m128i* d = reinterpret_cast<__m128i*>(dst);
    const __m128i* s = reinterpret_cast<const __m128i*>(src);
    for (std::size_t i = 0; i < words / 2; i += 4) {
        Ahead(s + i);
        const __m128i a = _mm_load_si128(s + i), b = _mm_load_si128(s + i + 1);
        const __m128i c = _mm_load_si128(s + i + 2), e = _mm_load_si128(s + i + 3);
        _mm_stream_si128(d + i, a);
        _mm_stream_si128(d + i + 1, b);
        _mm_stream_si128(d + i + 2, c);
        _mm_stream_si128(d + i + 3, e);
    }
    _mm_sfence();
}

// MOVNTI of the chosen 32-bit half of every word: half of each line's
// bytes, so the write-combining buffer sends each line as a partial write,
// with byte enables.
HWSELFTEST_SIMD("sse2") void NarrowDwords(std::uint64_t* p, std::size_t words, std::uint64_t value,
                                           unsigned first) {
    int* d = reinterpret_cast<int*>(p);
    const int half[2] = {static_cast<int>(value), static_cast<int>(value >> 32)};
    for (std::size_t i = 0; i < words; i += kChunkWords) {
        const unsigned kind = (first + static_cast<unsigned>(i / kChunkWords)) & 1;
        for (std::size_t j = 0; j < kChunkWords; ++j) _mm_stream_si32(d + 2 * (i + j) + kind, half[kind]);
    }
    _mm_sfence();
}

// MASKMOVDQU of every vector with a mask of every other byte.
HWSELFTEST_SIMD("sse2") void NarrowBytes(std::uint64_t* p, std::size_t words,
                                          const std::uint64_t* value, unsigned first) {
    const __m128i v[2] = {_mm_set1_epi64x(static_cast<long long>(value[0])),
                          _mm_set1_epi64x(static_cast<long long>(value[1]))};
    const __m128i m[2] = {_mm_set1_epi64x(static_cast<long long>(kNarrowBytes[0])),
                          _mm_set1_epi64x(static_cast<long long>(kNarrowBytes[1]))};
    char* b = reinterpret_cast<char*>(p);
    for (std::size_t i = 0; i < words; i += kChunkWords) {
        const unsigned kind = (first + static_cast<unsigned>(i / kChunkWords)) & 1;
        for (std::size_t j = 0; j < kChunkWords; j += 2) {
            _mm_maskmoveu_si128(v[kind], m[kind], b + 8 * (i + j));
        }
    }
    _mm_sfence();
}

#undef HWSELFTEST_RAM_SSE2_INLINE

}  // namespace sse2

// The periodic and random data in baseline code: without a 64-bit multiply
// SSE2 gains little on the random words.
constexpr Kernels kSse2{sse2::Fill,
                        sse2::Verify,
                        sse2::MarchUp,
                        sse2::MarchDown,
                        sse2::FillAddress,
                        sse2::VerifyAddress,
                        sse2::Copy,
                        sse2::NarrowDwords,
                        sse2::NarrowBytes,
                        BaselineFillPeriodic,
                        BaselineVerifyPeriodic,
                        BaselineFillRandom,
                        BaselineVerifyRandom,
                        BaselineMarchRandom};

}  // namespace

const Kernels& Sse2Kernels() { return kSse2; }

}  // namespace hwselftest::ram
