// SPDX-License-Identifier: Apache-2.0
// The loops with AVX2: a 64-byte chunk is two YMM registers, compared at
// once. Every function of avx2:: is compiled for AVX2 alone and reached only
// through Avx2Kernels(), which the engine takes once CPUID and XCR0 have
// reported it (kernels_select.cpp). AVX2 has no 64-bit multiply: the random
// words multiply in 32-bit halves. The narrow writes are SSE2's.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "ram/kernels.h"

namespace hwselftest::ram {
namespace {
namespace avx2 {

// An always_inline function can only go into a caller whose own target covers AVX2, so these
// helpers serve the avx2 loops alone. Inlined, their chunks stay in registers instead of passing
// through memory at each call.
#define HWSELFTEST_RAM_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// lo holds words 0 to 3 of the chunk and hi words 4 to 7.
struct Chunk {
    __m256i lo, hi;
};

// Aligned loads fault unless q is on a 32-byte boundary. ValidRegion's 64-byte alignment and the
// whole chunks keep that true for every step of the loops.
HWSELFTEST_RAM_AVX2_INLINE Chunk Load(const __m256i* q) {
    return {_mm256_load_si256(q), _mm256_load_si256(q + 1)};
}

HWSELFTEST_RAM_AVX2_INLINE void Store(__m256i* q, Chunk c) {
    _mm256_store_si256(q, c.lo);
    _mm256_store_si256(q + 1, c.hi);
}

// Streaming stores go past the caches, so a later check reads memory and not a cached copy. They
// are weakly ordered, which is why each loop that uses them ends with a fence.
HWSELFTEST_RAM_AVX2_INLINE void Stream(__m256i* q, Chunk c) {
    _mm256_stream_si256(q, c.lo);
    _mm256_stream_si256(q + 1, c.hi);
}

HWSELFTEST_RAM_AVX2_INLINE bool Differs(Chunk read, Chunk expected) {
    // Xor leaves a bit set wherever the two differ and the or gathers both halves, so one test and
    // one branch cover all 512 bits. testz gives 1 for an all-zero x, hence the negation.
    const __m256i x =
        _mm256_or_si256(_mm256_xor_si256(read.lo, expected.lo), _mm256_xor_si256(read.hi, expected.hi));
    return !_mm256_testz_si256(x, x);
}

// Saves the registers that failed the comparison rather than reading memory again, since a value
// that was wrong once may read back right. The stores are unaligned because seen is a plain array
// of words.
HWSELFTEST_RAM_AVX2_INLINE void Keep(Chunk c, std::uint64_t* seen) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(seen), c.lo);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(seen) + 1, c.hi);
}

HWSELFTEST_RAM_AVX2_INLINE __m256i Broadcast(std::uint64_t value) {
    return _mm256_set1_epi64x(static_cast<long long>(value));
}

HWSELFTEST_RAM_AVX2_INLINE Chunk Both(__m256i v) { return {v, v}; }

// A loop that computes what it compares holds fewer chunks in flight than
// the bus needs on one thread, so it asks for the line kAheadChunks ahead of
// the one it reads (a hint: it never faults, past the region's end neither).
// The read itself still comes from memory. q is the chunk's first vector.
constexpr std::size_t kAheadChunks = 64;

HWSELFTEST_RAM_AVX2_INLINE void Ahead(const __m256i* q) {
    // A chunk is two vectors, so 64 chunks are 128 vectors, or 4096 bytes ahead.
    _mm_prefetch(reinterpret_cast<const char*>(q + 2 * kAheadChunks), _MM_HINT_T0);
}

// The same for a loop that reads downwards. The address is formed as an
// integer: a pointer below the region's start would be undefined.
HWSELFTEST_RAM_AVX2_INLINE void Behind(const __m256i* q) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(q) -
                                               kAheadChunks * 2 * sizeof(__m256i)),
                 _MM_HINT_T0);
}

HWSELFTEST_SIMD("avx2") void Fill(std::uint64_t* p, std::size_t words, std::uint64_t value) {
    const Chunk v = Both(Broadcast(value));
    __m256i* q = reinterpret_cast<__m256i*>(p);
    // i counts 32-byte vectors and moves by a chunk: 16 words give i = 0 and 2. words must be a
    // multiple of 8; with 12 the last step would write past the end.
    for (std::size_t i = 0; i < words / 4; i += 2) Stream(q + i, v);
    // Puts the streamed data ahead of any store that follows, so that nothing done after the fill
    // can become visible before it.
    _mm_sfence();
}

HWSELFTEST_SIMD("avx2") std::size_t Verify(const std::uint64_t* p, std::size_t words,
                                            std::uint64_t value, std::uint64_t* seen) {
    const Chunk e = Both(Broadcast(value));
    const __m256i* q = reinterpret_cast<const __m256i*>(p);
    for (std::size_t i = 0; i < words / 4; i += 2) {
        Ahead(q + i);
        const Chunk a = Load(q + i);
        if (Differs(a, e)) {
            Keep(a, seen);
            // i counts vectors of four words, so this is the index of the chunk's first word: i =
            // 6 gives word 24, the start of the fourth chunk.
            return 4 * i;
        }
    }
    return words;
}

HWSELFTEST_SIMD("avx2") std::size_t MarchUp(std::uint64_t* p, std::size_t words,
                                             std::uint64_t expect, std::uint64_t write,
                                             std::uint64_t* seen) {
    const Chunk e = Both(Broadcast(expect)), w = Both(Broadcast(write));
    __m256i* q = reinterpret_cast<__m256i*>(p);
    for (std::size_t i = 0; i < words / 4; i += 2) {
        Ahead(q + i);
        const Chunk a = Load(q + i);
        if (Differs(a, e)) {
            Keep(a, seen);
            return 4 * i;
        }
        // An ordinary store, since the load has just brought the line into the cache. It keeps its
        // order without a fence, and is reached only after the whole chunk has compared equal.
        Store(q + i, w);
    }
    return words;
}

HWSELFTEST_SIMD("avx2") std::size_t MarchDown(std::uint64_t* p, std::size_t words,
                                               std::uint64_t expect, std::uint64_t write,
                                               std::uint64_t* seen) {
    const Chunk e = Both(Broadcast(expect)), w = Both(Broadcast(write));
    __m256i* q = reinterpret_cast<__m256i*>(p);
    // i starts one past the last vector and is lowered before use, because an unsigned index
    // cannot pass below 0 to end the loop: 16 words give i = 2, then 0.
    for (std::size_t i = words / 4; i != 0;) {
        i -= 2;
        Behind(q + i);
        const Chunk a = {_mm256_load_si256(q + i), _mm256_load_si256(q + i + 1)};
        if (Differs(a, e)) {
            Keep(a, seen);
            // The words below this index are still to be done, so it can serve as the word count
            // of the call that resumes. A difference in the lowest chunk gives 0.
            return 4 * i;
        }
        // The upper half is written first, so the writes descend within a chunk as they do from
        // chunk to chunk.
        _mm256_store_si256(q + i + 1, w.hi);
        _mm256_store_si256(q + i, w.lo);
    }
    return words;
}

// The own-address values of the chunk at p (see kernels_sse2.cpp).
HWSELFTEST_RAM_AVX2_INLINE Chunk FirstAddresses(const std::uint64_t* p) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
#if defined(__x86_64__)
    const __m256i base = _mm256_set1_epi64x(static_cast<long long>(a));
    // The intrinsic lists the highest lane first, so offset 0 lands in word 0. At address 0x1000
    // word 1 gets 0x1008, as AddressWord gives it.
    return {_mm256_add_epi64(base, _mm256_set_epi64x(24, 16, 8, 0)),
            _mm256_add_epi64(base, _mm256_set_epi64x(56, 48, 40, 32))};
#else
    const __m256i base = _mm256_set1_epi32(static_cast<int>(a));
    // Each offset appears twice because a word holds its address in both halves: at 0x1000 word 1
    // gets 0x0000100800001008.
    return {_mm256_add_epi32(base, _mm256_set_epi32(24, 24, 16, 16, 8, 8, 0, 0)),
            _mm256_add_epi32(base, _mm256_set_epi32(56, 56, 48, 48, 40, 40, 32, 32))};
#endif
}

HWSELFTEST_RAM_AVX2_INLINE Chunk NextChunk(Chunk at) {
#if defined(__x86_64__)
    const __m256i step = _mm256_set1_epi64x(64);
    return {_mm256_add_epi64(at.lo, step), _mm256_add_epi64(at.hi, step)};
#else
    const __m256i step = _mm256_set1_epi32(64);
    // Adding in 32-bit lanes keeps a carry out of the low half from spilling into the high half,
    // which must stay equal to it.
    return {_mm256_add_epi32(at.lo, step), _mm256_add_epi32(at.hi, step)};
#endif
}

HWSELFTEST_RAM_AVX2_INLINE Chunk Xor(Chunk c, __m256i v) {
    return {_mm256_xor_si256(c.lo, v), _mm256_xor_si256(c.hi, v)};
}

HWSELFTEST_SIMD("avx2") void FillAddress(std::uint64_t* p, std::size_t words, std::uint64_t invert) {
    const __m256i inv = Broadcast(invert);
    Chunk at = FirstAddresses(p);
    __m256i* q = reinterpret_cast<__m256i*>(p);
    for (std::size_t i = 0; i < words / 4; i += 2) {
        // The inversion is applied to a copy and at stays a plain address: adding 64 to a
        // complemented address would step it the wrong way.
        Stream(q + i, Xor(at, inv));
        at = NextChunk(at);
    }
    _mm_sfence();
}

HWSELFTEST_SIMD("avx2") std::size_t VerifyAddress(const std::uint64_t* p, std::size_t words,
                                                   std::uint64_t invert, std::uint64_t* seen) {
    const __m256i inv = Broadcast(invert);
    // The expected values come from p itself, so a call that resumes at a later chunk needs no
    // index to go with it.
    Chunk at = FirstAddresses(p);
    const __m256i* q = reinterpret_cast<const __m256i*>(p);
    for (std::size_t i = 0; i < words / 4; i += 2) {
        Ahead(q + i);
        const Chunk a = Load(q + i);
        if (Differs(a, Xor(at, inv))) {
            Keep(a, seen);
            return 4 * i;
        }
        at = NextChunk(at);
    }
    return words;
}

HWSELFTEST_SIMD("avx2") void Copy(std::uint64_t* dst, const std::uint64_t* src, std::size_t words) {
    __m256i* d = reinterpret_cast<__m256i*>(dst);
    const __m256i* s = reinterpret_cast<const __m256i*>(src);
    for (std::size_t i = 0; i < words / 4; i += 2) {
        Ahead(s + i);
        // Nothing is compared here: a wrong word read from the source goes on into the
        // destination, where block move's next check finds it and looks at its source.
        Stream(d + i, Load(s + i));
    }
    _mm_sfence();
}

HWSELFTEST_SIMD("avx2") void FillPeriodic(std::uint64_t* p, std::size_t words,
                                           const std::uint64_t* pattern) {
    __m256i* q = reinterpret_cast<__m256i*>(p);
    const __m256i* period = reinterpret_cast<const __m256i*>(pattern);
    // Ten vectors, or five chunks, make a period, so k runs 0, 2, 4, 6, 8 and back to 0. Word 43
    // is in the sixth chunk, where k is 0 again, and gets pattern[3].
    constexpr std::size_t kVectors = kPeriodWords / 4;
    for (std::size_t i = 0, k = 0; i < words / 4; i += 2) {
        // Unaligned loads, since pattern is a plain array of words; only the region's own
        // alignment is checked.
        Stream(q + i, {_mm256_loadu_si256(period + k), _mm256_loadu_si256(period + k + 1)});
        k = k + 2 == kVectors ? 0 : k + 2;
    }
    _mm_sfence();
}

HWSELFTEST_SIMD("avx2") std::size_t VerifyPeriodic(const std::uint64_t* p, std::size_t words,
                                                    const std::uint64_t* pattern,
                                                    std::uint64_t* seen) {
    const __m256i* q = reinterpret_cast<const __m256i*>(p);
    const __m256i* period = reinterpret_cast<const __m256i*>(pattern);
    constexpr std::size_t kVectors = kPeriodWords / 4;
    // The period starts anew at p on every call. After a stop at word 8 a resumed call begins at
    // word 16, so it must be given a pattern turned to start with pattern[16].
    for (std::size_t i = 0, k = 0; i < words / 4; i += 2) {
        Ahead(q + i);
        const Chunk a = Load(q + i);
        if (Differs(a, {_mm256_loadu_si256(period + k), _mm256_loadu_si256(period + k + 1)})) {
            Keep(a, seen);
            return 4 * i;
        }
        k = k + 2 == kVectors ? 0 : k + 2;
    }
    return words;
}

// x * m modulo 2^64 in each 64-bit lane, from 32-bit products.
HWSELFTEST_RAM_AVX2_INLINE __m256i Multiply(__m256i x, __m256i m, __m256i m_high) {
    // mul_epu32 takes only the low 32 bits of each lane, so x and m can be passed whole.
    const __m256i low = _mm256_mul_epu32(x, m);
    // The two products that count from bit 32 up. Their sum may overflow, but only its low 32 bits
    // survive the shift below; the product of both high halves would start at bit 64 and is left
    // out.
    const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(x, 32), m),
                                           _mm256_mul_epu32(x, m_high));
    // With x = 2^32 + 2 and m = 3, low is 6 and cross is 3, giving 3 * 2^32 + 6.
    return _mm256_add_epi64(low, _mm256_slli_epi64(cross, 32));
}

// RandomWord (random_words.h) of a chunk's eight indices.
struct Random {
    Chunk x;       // the counters of the next chunk
    __m256i step;  // eight indices' worth
    // The mixing multiplier, whole and with its high half moved down, as Multiply wants it.
    __m256i m, m_high;

    HWSELFTEST_RAM_AVX2_INLINE Random(std::uint64_t seed, std::uint64_t index) {
        constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
        constexpr std::uint64_t kMix = 0xBF58476D1CE4E5B9ull;
        const __m256i golden = Broadcast(kGolden), golden_high = Broadcast(kGolden >> 32);
        const __m256i first = Broadcast(index);
        // The counter of index i is seed + (i + 1) * kGolden, so index 0 starts from the multiples
        // 1 to 8 and not from 0.
        const __m256i lo = _mm256_add_epi64(first, _mm256_set_epi64x(4, 3, 2, 1));
        const __m256i hi = _mm256_add_epi64(first, _mm256_set_epi64x(8, 7, 6, 5));
        x = {_mm256_add_epi64(Broadcast(seed), Multiply(lo, golden, golden_high)),
             _mm256_add_epi64(Broadcast(seed), Multiply(hi, golden, golden_high))};
        // Eight more indices add 8 * kGolden, so one addition replaces a multiplication per chunk.
        // The constant wraps at 2^64, which does no harm because the counters are taken modulo
        // 2^64 too.
        step = Broadcast(kGolden * kChunkWords);
        m = Broadcast(kMix);
        m_high = Broadcast(kMix >> 32);
    }

    // Must agree with RandomWord bit for bit: block move, for one, takes the expected values of
    // its faults from RandomWord while the loops compare with these.
    HWSELFTEST_RAM_AVX2_INLINE __m256i Mix(__m256i v) const {
        v = _mm256_xor_si256(v, _mm256_srli_epi64(v, 31));
        v = Multiply(v, m, m_high);
        return _mm256_xor_si256(v, _mm256_srli_epi64(v, 29));
    }

    // The chunk's words, and the counters stepped to the next chunk.
    HWSELFTEST_RAM_AVX2_INLINE Chunk Next() {
        // The words are mixed before the counters move, so the first call gives the chunk at the
        // constructor's index. Each loop calls this exactly once per chunk, or data and position
        // would drift apart.
        const Chunk words = {Mix(x.lo), Mix(x.hi)};
        x = {_mm256_add_epi64(x.lo, step), _mm256_add_epi64(x.hi, step)};
        return words;
    }
};

HWSELFTEST_SIMD("avx2") void FillRandom(std::uint64_t* p, std::size_t words, std::uint64_t seed,
                                         std::uint64_t index) {
    Random r(seed, index);
    __m256i* q = reinterpret_cast<__m256i*>(p);
    for (std::size_t i = 0; i < words / 4; i += 2) Stream(q + i, r.Next());
    _mm_sfence();
}

HWSELFTEST_SIMD("avx2") std::size_t VerifyRandom(const std::uint64_t* p, std::size_t words,
                                                  std::uint64_t seed, std::uint64_t index,
                                                  std::uint64_t invert, std::uint64_t* seen) {
    // index belongs to the word at p, so the two must move together: a call that resumes 24 words
    // on needs index + 24.
    Random r(seed, index);
    const __m256i inv = Broadcast(invert);
    const __m256i* q = reinterpret_cast<const __m256i*>(p);
    for (std::size_t i = 0; i < words / 4; i += 2) {
        Ahead(q + i);
        const Chunk a = Load(q + i);
        if (Differs(a, Xor(r.Next(), inv))) {
            Keep(a, seen);
            return 4 * i;
        }
    }
    return words;
}

HWSELFTEST_SIMD("avx2") std::size_t MarchRandom(std::uint64_t* p, std::size_t words,
                                                 std::uint64_t seed, std::uint64_t index,
                                                 std::uint64_t* seen) {
    Random r(seed, index);
    const __m256i ones = _mm256_set1_epi32(-1);
    __m256i* q = reinterpret_cast<__m256i*>(p);
    for (std::size_t i = 0; i < words / 4; i += 2) {
        Ahead(q + i);
        const Chunk a = Load(q + i);
        const Chunk e = r.Next();
        if (Differs(a, e)) {
            Keep(a, seen);
            return 4 * i;
        }
        // The complement is made from the computed words, which equal what was read at this point.
        // VerifyRandom checks the result with an invert of all ones.
        Store(q + i, Xor(e, ones));
    }
    return words;
}

#undef HWSELFTEST_RAM_AVX2_INLINE

}  // namespace avx2

// The narrow writes are taken from the SSE2 table when the table is first
// asked for.
constexpr Kernels kAvx2{avx2::Fill,         avx2::Verify,         avx2::MarchUp,
                        avx2::MarchDown,    avx2::FillAddress,    avx2::VerifyAddress,
                        avx2::Copy,         nullptr,              nullptr,
                        avx2::FillPeriodic, avx2::VerifyPeriodic, avx2::FillRandom,
                        avx2::VerifyRandom, avx2::MarchRandom};

}  // namespace

const Kernels& Avx2Kernels() {
    // Built once, on the first call, and C++ makes that safe when several threads arrive together.
    // The two null entries of kAvx2 are filled before any caller can see the table.
    static const Kernels kernels = [] {
        Kernels k = kAvx2;
        k.narrow_dwords = Sse2Kernels().narrow_dwords;
        k.narrow_bytes = Sse2Kernels().narrow_bytes;
        return k;
    }();
    return kernels;
}

}  // namespace hwselftest::ram
