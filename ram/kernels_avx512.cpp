// SPDX-License-Identifier: Apache-2.0
// The loops with AVX-512 (F and DQ): one 64-byte chunk is one ZMM register,
// compared in one instruction into a mask. Every function of avx512:: is
// compiled for those extensions alone and reached only through
// Avx512Kernels(), which the engine takes once CPUID and XCR0 have reported
// them (kernels_select.cpp). The narrow writes are SSE2's.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "cpu/simd.h"
#include "ram/kernels.h"

namespace hwselftest::ram {
namespace {
namespace avx512 {

#define HWSELFTEST_RAM_AVX512 "avx512f,avx512dq"
#define HWSELFTEST_RAM_AVX512_INLINE \
    __attribute__((target(HWSELFTEST_RAM_AVX512), always_inline)) inline

HWSELFTEST_RAM_AVX512_INLINE bool Differs(__m512i read, __m512i expected) {
    return _mm512_cmpneq_epi64_mask(read, expected) != 0;
}

HWSELFTEST_RAM_AVX512_INLINE void Keep(__m512i chunk, std::uint64_t* seen) {
    _mm512_storeu_si512(seen, chunk);
}

HWSELFTEST_RAM_AVX512_INLINE __m512i Broadcast(std::uint64_t value) {
    return _mm512_set1_epi64(static_cast<long long>(value));
}

// A loop that computes what it compares holds fewer chunks in flight than
// the bus needs on one thread, so it asks for the line kAheadChunks ahead of
// the one it reads (a hint: it never faults, past the region's end neither).
// The read itself still comes from memory.
constexpr std::size_t kAheadChunks = 64;

HWSELFTEST_RAM_AVX512_INLINE void Ahead(const __m512i* q) {
    _mm_prefetch(reinterpret_cast<const char*>(q + kAheadChunks), _MM_HINT_T0);
}

// The same for a loop that reads downwards. The address is formed as an
// integer: a pointer below the region's start would be undefined.
HWSELFTEST_RAM_AVX512_INLINE void Behind(const __m512i* q) {
    _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<std::uintptr_t>(q) -
                                               kAheadChunks * sizeof(__m512i)),
                 _MM_HINT_T0);
}

HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) void Fill(std::uint64_t* p, std::size_t words,
                                                  std::uint64_t value) {
    const __m512i v = Broadcast(value);
    __m512i* q = reinterpret_cast<__m512i*>(p);
    for (std::size_t i = 0; i < words / kChunkWords; ++i) _mm512_stream_si512(q + i, v);
    _mm_sfence();
}

// Two chunks per step, each judged as it was read.
HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) std::size_t Verify(const std::uint64_t* p, std::size_t words,
                                                           std::uint64_t value, std::uint64_t* seen) {
    const __m512i e = Broadcast(value);
    const __m512i* q = reinterpret_cast<const __m512i*>(p);
    const std::size_t chunks = words / kChunkWords;
    std::size_t i = 0;
    for (; i + 2 <= chunks; i += 2) {
        Ahead(q + i);
        Ahead(q + i + 1);
        const __m512i a = _mm512_load_si512(q + i), b = _mm512_load_si512(q + i + 1);
        if ((_mm512_cmpneq_epi64_mask(a, e) | _mm512_cmpneq_epi64_mask(b, e)) != 0) {
            if (Differs(a, e)) {
                Keep(a, seen);
                return i * kChunkWords;
            }
            Keep(b, seen);
            return (i + 1) * kChunkWords;
        }
    }
    if (i < chunks) {
        const __m512i a = _mm512_load_si512(q + i);
        if (Differs(a, e)) {
            Keep(a, seen);
            return i * kChunkWords;
        }
    }
    return words;
}

HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) std::size_t MarchUp(std::uint64_t* p, std::size_t words,
                                                            std::uint64_t expect, std::uint64_t write,
                                                            std::uint64_t* seen) {
    const __m512i e = Broadcast(expect), w = Broadcast(write);
    __m512i* q = reinterpret_cast<__m512i*>(p);
    for (std::size_t i = 0; i < words / kChunkWords; ++i) {
        Ahead(q + i);
        const __m512i a = _mm512_load_si512(q + i);
        if (Differs(a, e)) {
            Keep(a, seen);
            return i * kChunkWords;
        }
        _mm512_store_si512(q + i, w);
    }
    return words;
}

HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) std::size_t MarchDown(std::uint64_t* p, std::size_t words,
                                                              std::uint64_t expect,
                                                              std::uint64_t write,
                                                              std::uint64_t* seen) {
    const __m512i e = Broadcast(expect), w = Broadcast(write);
    __m512i* q = reinterpret_cast<__m512i*>(p);
    for (std::size_t i = words / kChunkWords; i-- != 0;) {
        Behind(q + i);
        const __m512i a = _mm512_load_si512(q + i);
        if (Differs(a, e)) {
            Keep(a, seen);
            return i * kChunkWords;
        }
        _mm512_store_si512(q + i, w);
    }
    return words;
}

// The own-address values of the chunk at p: 64-bit lanes on x86_64; on
// i386 32-bit lanes with the address in both halves of each word.
HWSELFTEST_RAM_AVX512_INLINE __m512i FirstAddresses(const std::uint64_t* p) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p);
#if defined(__x86_64__)
    const __m512i lanes = _mm512_set_epi64(56, 48, 40, 32, 24, 16, 8, 0);
    return _mm512_add_epi64(_mm512_set1_epi64(static_cast<long long>(a)), lanes);
#else
    const __m512i lanes = _mm512_set_epi32(56, 56, 48, 48, 40, 40, 32, 32, 24, 24, 16, 16, 8, 8, 0, 0);
    return _mm512_add_epi32(_mm512_set1_epi32(static_cast<int>(a)), lanes);
#endif
}

HWSELFTEST_RAM_AVX512_INLINE __m512i NextChunk(__m512i addresses) {
#if defined(__x86_64__)
    return _mm512_add_epi64(addresses, _mm512_set1_epi64(64));
#else
    return _mm512_add_epi32(addresses, _mm512_set1_epi32(64));
#endif
}

HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) void FillAddress(std::uint64_t* p, std::size_t words,
                                                         std::uint64_t invert) {
    const __m512i inv = Broadcast(invert);
    __m512i at = FirstAddresses(p);
    __m512i* q = reinterpret_cast<__m512i*>(p);
    for (std::size_t i = 0; i < words / kChunkWords; ++i) {
        _mm512_stream_si512(q + i, _mm512_xor_si512(at, inv));
        at = NextChunk(at);
    }
    _mm_sfence();
}

HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) std::size_t VerifyAddress(const std::uint64_t* p,
                                                                  std::size_t words,
                                                                  std::uint64_t invert,
                                                                  std::uint64_t* seen) {
    const __m512i inv = Broadcast(invert);
    __m512i at = FirstAddresses(p);
    const __m512i* q = reinterpret_cast<const __m512i*>(p);
    for (std::size_t i = 0; i < words / kChunkWords; ++i) {
        Ahead(q + i);
        const __m512i a = _mm512_load_si512(q + i);
        if (Differs(a, _mm512_xor_si512(at, inv))) {
            Keep(a, seen);
            return i * kChunkWords;
        }
        at = NextChunk(at);
    }
    return words;
}

HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) void Copy(std::uint64_t* dst, const std::uint64_t* src,
                                                  std::size_t words) {
    __m512i* d = reinterpret_cast<__m512i*>(dst);
    const __m512i* s = reinterpret_cast<const __m512i*>(src);
    for (std::size_t i = 0; i < words / kChunkWords; ++i) {
        Ahead(s + i);
        _mm512_stream_si512(d + i, _mm512_load_si512(s + i));
    }
    _mm_sfence();
}

// The period's five chunks, in registers.
struct Period {
    __m512i c[kPeriodWords / kChunkWords];
};

HWSELFTEST_RAM_AVX512_INLINE Period LoadPeriod(const std::uint64_t* pattern) {
    Period period;
    for (std::size_t k = 0; k < kPeriodWords / kChunkWords; ++k) {
        period.c[k] = _mm512_loadu_si512(pattern + k * kChunkWords);
    }
    return period;
}

// A whole period (five chunks) per step, then the chunks left, which start
// the period again.
HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) void FillPeriodic(std::uint64_t* p, std::size_t words,
                                                          const std::uint64_t* pattern) {
    const Period period = LoadPeriod(pattern);
    __m512i* q = reinterpret_cast<__m512i*>(p);
    constexpr std::size_t kChunks = kPeriodWords / kChunkWords;
    const std::size_t chunks = words / kChunkWords;
    std::size_t i = 0;
    for (; i + kChunks <= chunks; i += kChunks) {
#pragma GCC unroll 5
        for (std::size_t k = 0; k < kChunks; ++k) _mm512_stream_si512(q + i + k, period.c[k]);
    }
    for (std::size_t k = 0; i < chunks; ++i, ++k) _mm512_stream_si512(q + i, period.c[k]);
    _mm_sfence();
}

// A whole period per step, judged at once, then the chunks left. A period
// that differs is judged again from the words as they were read (a second
// read could give other values).
HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) std::size_t VerifyPeriodic(const std::uint64_t* p,
                                                                   std::size_t words,
                                                                   const std::uint64_t* pattern,
                                                                   std::uint64_t* seen) {
    const Period period = LoadPeriod(pattern);
    const __m512i* q = reinterpret_cast<const __m512i*>(p);
    constexpr std::size_t kChunks = kPeriodWords / kChunkWords;
    const std::size_t chunks = words / kChunkWords;
    std::size_t i = 0;
    for (; i + kChunks <= chunks; i += kChunks) {
        __m512i a[kChunks];
        __mmask8 differs = 0;
#pragma GCC unroll 5
        for (std::size_t k = 0; k < kChunks; ++k) {
            Ahead(q + i + k);
            a[k] = _mm512_load_si512(q + i + k);
            differs |= _mm512_cmpneq_epi64_mask(a[k], period.c[k]);
        }
        if (differs != 0) {
#pragma GCC unroll 5
            for (std::size_t k = 0; k < kChunks; ++k) {
                if (Differs(a[k], period.c[k])) {
                    Keep(a[k], seen);
                    return (i + k) * kChunkWords;
                }
            }
        }
    }
    for (std::size_t k = 0; i < chunks; ++i, ++k) {
        const __m512i a = _mm512_load_si512(q + i);
        if (Differs(a, period.c[k])) {
            Keep(a, seen);
            return i * kChunkWords;
        }
    }
    return words;
}

// RandomWord (random_words.h) of eight consecutive indices: the counters
// seed + (index + 1) * golden ratio, then the mix.
struct Counters {
    __m512i x;     // the counters of the next chunk
    __m512i step;  // eight indices' worth
};

HWSELFTEST_RAM_AVX512_INLINE Counters FirstCounters(std::uint64_t seed, std::uint64_t index) {
    constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;
    const __m512i lanes = _mm512_set_epi64(8, 7, 6, 5, 4, 3, 2, 1);
    const __m512i counters = _mm512_mullo_epi64(_mm512_add_epi64(Broadcast(index), lanes), Broadcast(kGolden));
    return {_mm512_add_epi64(Broadcast(seed), counters), Broadcast(kGolden * kChunkWords)};
}

// The shifts in their masked form, all lanes kept: GCC 12 warns of the
// undefined operand of the unmasked one.
HWSELFTEST_RAM_AVX512_INLINE __m512i Mix(__m512i x) {
    x = _mm512_xor_si512(x, _mm512_maskz_srli_epi64(0xFF, x, 31));
    x = _mm512_mullo_epi64(x, Broadcast(0xBF58476D1CE4E5B9ull));
    return _mm512_xor_si512(x, _mm512_maskz_srli_epi64(0xFF, x, 29));
}

HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) void FillRandom(std::uint64_t* p, std::size_t words,
                                                        std::uint64_t seed, std::uint64_t index) {
    Counters c = FirstCounters(seed, index);
    __m512i* q = reinterpret_cast<__m512i*>(p);
    for (std::size_t i = 0; i < words / kChunkWords; ++i) {
        _mm512_stream_si512(q + i, Mix(c.x));
        c.x = _mm512_add_epi64(c.x, c.step);
    }
    _mm_sfence();
}

// One chunk per step. A version with two a step (more ZMM registers live
// across each read) failed the fault matrix under 64-bit wine: with the
// stuck bit's page traps it reported block move's words wrong, at words the
// fault was not in, which Linux and this version never do.
HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) std::size_t VerifyRandom(const std::uint64_t* p,
                                                                 std::size_t words,
                                                                 std::uint64_t seed,
                                                                 std::uint64_t index,
                                                                 std::uint64_t invert,
                                                                 std::uint64_t* seen) {
    Counters c = FirstCounters(seed, index);
    const __m512i inv = Broadcast(invert);
    const __m512i* q = reinterpret_cast<const __m512i*>(p);
    for (std::size_t i = 0; i < words / kChunkWords; ++i) {
        Ahead(q + i);
        const __m512i a = _mm512_load_si512(q + i);
        if (Differs(a, _mm512_xor_si512(Mix(c.x), inv))) {
            Keep(a, seen);
            return i * kChunkWords;
        }
        c.x = _mm512_add_epi64(c.x, c.step);
    }
    return words;
}

// Two chunks per step: both read and judged, then written, or, where one
// differs, those before it written and it left as read.
HWSELFTEST_SIMD(HWSELFTEST_RAM_AVX512) std::size_t MarchRandom(std::uint64_t* p, std::size_t words,
                                                                std::uint64_t seed,
                                                                std::uint64_t index,
                                                                std::uint64_t* seen) {
    Counters c = FirstCounters(seed, index);
    __m512i* q = reinterpret_cast<__m512i*>(p);
    const std::size_t chunks = words / kChunkWords;
    std::size_t i = 0;
    for (; i + 2 <= chunks; i += 2) {
        Ahead(q + i);
        Ahead(q + i + 1);
        const __m512i a = _mm512_load_si512(q + i), b = _mm512_load_si512(q + i + 1);
        const __m512i ea = Mix(c.x), eb = Mix(_mm512_add_epi64(c.x, c.step));
        if ((_mm512_cmpneq_epi64_mask(a, ea) | _mm512_cmpneq_epi64_mask(b, eb)) != 0) {
            if (Differs(a, ea)) {
                Keep(a, seen);
                return i * kChunkWords;
            }
            _mm512_store_si512(q + i, _mm512_ternarylogic_epi64(ea, ea, ea, 0x55));  // ~ea
            Keep(b, seen);
            return (i + 1) * kChunkWords;
        }
        _mm512_store_si512(q + i, _mm512_ternarylogic_epi64(ea, ea, ea, 0x55));
        _mm512_store_si512(q + i + 1, _mm512_ternarylogic_epi64(eb, eb, eb, 0x55));
        c.x = _mm512_add_epi64(c.x, _mm512_add_epi64(c.step, c.step));
    }
    if (i < chunks) {
        const __m512i a = _mm512_load_si512(q + i);
        const __m512i e = Mix(c.x);
        if (Differs(a, e)) {
            Keep(a, seen);
            return i * kChunkWords;
        }
        _mm512_store_si512(q + i, _mm512_ternarylogic_epi64(e, e, e, 0x55));
    }
    return words;
}

#undef HWSELFTEST_RAM_AVX512_INLINE
#undef HWSELFTEST_RAM_AVX512

}  // namespace avx512

// The narrow writes are taken from the SSE2 table when the table is first
// asked for.
constexpr Kernels kAvx512{avx512::Fill,
                          avx512::Verify,
                          avx512::MarchUp,
                          avx512::MarchDown,
                          avx512::FillAddress,
                          avx512::VerifyAddress,
                          avx512::Copy,
                          nullptr,
                          nullptr,
                          avx512::FillPeriodic,
                          avx512::VerifyPeriodic,
                          avx512::FillRandom,
                          avx512::VerifyRandom,
                          avx512::MarchRandom};

}  // namespace

const Kernels& Avx512Kernels() {
    static const Kernels kernels = [] {
        Kernels k = kAvx512;
        k.narrow_dwords = Sse2Kernels().narrow_dwords;
        k.narrow_bytes = Sse2Kernels().narrow_bytes;
        return k;
    }();
    return kernels;
}

}  // namespace hwselftest::ram
