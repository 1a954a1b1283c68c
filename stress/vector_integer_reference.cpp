// SPDX-License-Identifier: Apache-2.0
// The vector integer kernels' schedules, data and reference. The reference
// works on 16-byte register images byte by byte, word by word, in plain
// integer code: compiled without the vectoriser (stress/CMakeLists.txt), it
// uses no vector instruction in the 32-bit build and none but moves in the
// 64-bit one, where SSE2 is the baseline and also the unit under test.
// Saturation, absolute values, signs and shifts are written out with
// comparisons, each from the instruction's description.
#include <cstdint>
#include <cstring>

#include "stress/vector_integer.h"

namespace hwselftest::stress {

namespace {
// Names the instructions of each kernel step and recomputes those steps one at a time in scalar
// code. The number of a step is its index in the extension's table and also the case its reference
// function runs. A reference function loads the chain from `state` and its operands from
// `operand`, computes the step through helpers working on `V`, adds the rotated old chain and
// stores the sum back. Steps must therefore run in order on the same `state`, since each starts
// from the last one's result. The generator at the end fills the starting chains and the operands
// from one seeded random sequence.
constexpr Rounding kNone = Rounding::kNearestEven;
constexpr Step Int(const char* instruction) { return {Op::kInteger, kNone, false, instruction}; }
}  // namespace

// The order must match the switch in `Sse2IntegerReference` and the `I0` to `I11` steps of the SSE
// kernel. Where an entry has two names, the first instruction's result feeds the second; entry 0
// adds a as bytes and then subtracts b as words.
const Step kSse2IntegerSteps[12] = {
    Int("paddsb psubsw"),    Int("paddusw psubusb"), Int("paddsw psubusw"),
    Int("paddusb psubsb"),   Int("pmuludq pmulhuw"), Int("pmullw pmulhw"),
    Int("pmaddwd"),          Int("psadbw"),          Int("pminsw pmaxub"),
    Int("pmaxsw pminub"),    Int("packssdw packuswb"), Int("packsswb"),
};
const Step kSsse3IntegerSteps[9] = {
    Int("pshufb"),         Int("pmaddubsw pmulhrsw"), Int("pabsb psignw"),
    Int("pabsd psignb"),   Int("pabsw psignd"),       Int("phaddw phsubd"),
    Int("phaddd phsubsw"), Int("phsubw phaddsw"),     Int("palignr"),
};
const Step kSse41IntegerSteps[9] = {
    Int("pmulld"),         Int("pmuldq"),           Int("pminsb pmaxuw"),
    Int("pmaxsb pminud"),  Int("pminuw pmaxsd"),    Int("pminsd pmaxud"),
    Int("pblendw"),        Int("pblendvb"),         Int("packusdw"),
};
// Entries 3 and 4 have branches of their own in `Avx2IntegerReference`, because they reach across
// the 128-bit halves; the others are computed half by half.
const Step kAvx2IntegerSteps[8] = {
    Int("vpsllvd vpsrlvq"), Int("vpsravd vpsllvq"), Int("vpsrlvd"),
    Int("vpermd"),          Int("vpgatherdd"),      Int("vpshufb vpmulld"),
    Int("vpsubusw vpmaxsd"), Int("vpackusdw vpblendd"),
};

namespace {

// A register image: 16 bytes, little-endian lanes.
struct V {
    // A plain `V r;` leaves these bytes unset, so a helper that builds its result that way must
    // write all 16.
    std::uint8_t b[16];

    // Builds the lane from its top byte down, so the value does not depend on the host's byte
    // order: with 2-byte lanes, b[2] = 0x34 and b[3] = 0x12 make lane 1 equal 0x1234. `bytes` is
    // at most 4; qwords go through `Get64`.
    std::uint32_t Get(int bytes, int i) const {
        std::uint32_t v = 0;
        for (int j = bytes - 1; j >= 0; --j) v = (v << 8) | b[bytes * i + j];
        return v;
    }
    // Bits of v above the lane are dropped. The wrapping operations rely on this for their modulo
    // results.
    void Set(int bytes, int i, std::uint32_t v) {
        for (int j = 0; j < bytes; ++j) b[bytes * i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    std::int32_t Signed(int bytes, int i) const {
        const std::uint32_t v = Get(bytes, i);
        if (bytes == 4) return static_cast<std::int32_t>(v);
        const std::uint32_t top = 1u << (8 * bytes - 1);
        // A lane with its top bit set stands for its value less 2^bits: the byte 0x80 gives 128 -
        // 256 = -128.
        return (v & top) != 0 ? static_cast<std::int32_t>(v) - static_cast<std::int32_t>(top << 1)
                              : static_cast<std::int32_t>(v);
    }
    std::uint64_t Get64(int i) const {
        // Each half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        return std::uint64_t{Get(4, 2 * i)} | std::uint64_t{Get(4, 2 * i + 1)} << 32;
    }
    void Set64(int i, std::uint64_t v) {
        Set(4, 2 * i, static_cast<std::uint32_t>(v));
        Set(4, 2 * i + 1, static_cast<std::uint32_t>(v >> 32));
    }
};

V Load(const void* p, unsigned vector) {
    V v;
    // `vector` counts 16-byte units, and the copy puts no alignment demand on p.
    std::memcpy(v.b, static_cast<const std::uint8_t*>(p) + 16 * vector, 16);
    return v;
}

std::int64_t Clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}
// The limits are 64-bit values so that they can be compared with sums that no longer fit the lane.
// One byte gives -128, 127 and 255 from these three functions.
std::int64_t SignedMin(int bytes) { return -(std::int64_t{1} << (8 * bytes - 1)); }
std::int64_t SignedMax(int bytes) { return (std::int64_t{1} << (8 * bytes - 1)) - 1; }
std::int64_t UnsignedMax(int bytes) { return (std::int64_t{1} << (8 * bytes)) - 1; }

// Lane i of `bytes`, sign-extended or not.
std::int64_t Element(const V& v, int bytes, int i, bool is_signed) {
    // Both arms are widened first. Left as int32_t and uint32_t, they would meet in uint32_t and a
    // lane of -1 would become 4294967295.
    return is_signed ? std::int64_t{v.Signed(bytes, i)} : std::int64_t{v.Get(bytes, i)};
}

// Lane-wise operations: f(a lane, b lane) of `bytes`-wide lanes, signed or
// unsigned, the result written back truncated.
template <typename F>
V Lanes(const V& a, const V& b, int bytes, bool is_signed, F f) {
    V r;
    for (int i = 0; i < 16 / bytes; ++i) {
        const std::int64_t x = Element(a, bytes, i, is_signed);
        const std::int64_t y = Element(b, bytes, i, is_signed);
        // The cast by way of unsigned types keeps the low 32 bits of a negative result, and `Set`
        // then cuts them to the lane width.
        r.Set(bytes, i, static_cast<std::uint32_t>(static_cast<std::uint64_t>(f(x, y))));
    }
    return r;
}

V AddSigned(const V& a, const V& b, int n) {
    // The sum is exact in 64 bits before it is clamped: for bytes, 100 + 100 = 200 becomes 127.
    return Lanes(a, b, n, true, [n](std::int64_t x, std::int64_t y) {
        return Clamp(x + y, SignedMin(n), SignedMax(n));
    });
}
V SubSigned(const V& a, const V& b, int n) {
    return Lanes(a, b, n, true, [n](std::int64_t x, std::int64_t y) {
        return Clamp(x - y, SignedMin(n), SignedMax(n));
    });
}
V AddUnsigned(const V& a, const V& b, int n) {
    return Lanes(a, b, n, false, [n](std::int64_t x, std::int64_t y) {
        return Clamp(x + y, 0, UnsignedMax(n));
    });
}
V SubUnsigned(const V& a, const V& b, int n) {
    // A difference below zero is still negative here, as the lanes were widened to signed 64 bits,
    // so 5 - 9 = -4 clamps to 0.
    return Lanes(a, b, n, false, [n](std::int64_t x, std::int64_t y) {
        return Clamp(x - y, 0, UnsignedMax(n));
    });
}
V Min(const V& a, const V& b, int n, bool is_signed) {
    // The signedness matters through the widening in `Element`: of the words 0xFFFF and 1, the
    // signed minimum is 0xFFFF (-1) and the unsigned one is 1.
    return Lanes(a, b, n, is_signed, [](std::int64_t x, std::int64_t y) { return x < y ? x : y; });
}
V Max(const V& a, const V& b, int n, bool is_signed) {
    return Lanes(a, b, n, is_signed, [](std::int64_t x, std::int64_t y) { return x > y ? x : y; });
}
V MulLow(const V& a, const V& b, int n) {
    return Lanes(a, b, n, false, [](std::int64_t x, std::int64_t y) {
        // The low half of a product is the same for signed and unsigned lanes, so one version
        // serves both. The multiplication is unsigned because two large dwords can exceed the
        // int64_t range, where signed overflow is undefined.
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y));
    });
}
V MulHigh16(const V& a, const V& b, bool is_signed) {
    // The signedness changes the high half: 0xFFFF times 1 gives 0xFFFF when signed (-1 >> 16) and
    // 0 when unsigned (65535 >> 16).
    return Lanes(a, b, 2, is_signed, [](std::int64_t x, std::int64_t y) { return (x * y) >> 16; });
}
V AddDwords(const V& a, const V& b) {
    // No clamp here: the sum wraps modulo 2^32 when it is written back, like `_mm_add_epi32` in
    // the kernel.
    return Lanes(a, b, 4, false, [](std::int64_t x, std::int64_t y) { return x + y; });
}

// The even dwords' products, signed or unsigned, as qwords (PMULUDQ, PMULDQ).
V MulEven(const V& a, const V& b, bool is_signed) {
    V r;
    for (int i = 0; i < 2; ++i) {
        const std::int64_t x = Element(a, 4, 2 * i, is_signed);
        const std::int64_t y = Element(b, 4, 2 * i, is_signed);
        // Signed inputs are already sign-extended to 64 bits, so the unsigned product has the
        // right bits for them too: -1 times 2 gives 0xFFFFFFFFFFFFFFFE. The odd dwords of a and b
        // play no part.
        r.Set64(i, static_cast<std::uint64_t>(x) * static_cast<std::uint64_t>(y));
    }
    return r;
}

V MultiplyAddWords(const V& a, const V& b) {
    V r;
    for (int i = 0; i < 4; ++i) {
        // The sum needs 64 bits: four words of -32768 give 2^30 + 2^30 = 2^31, which int32_t
        // cannot hold. It is stored as 0x80000000, without saturation.
        const std::int64_t s = std::int64_t{a.Signed(2, 2 * i)} * b.Signed(2, 2 * i) +
                               std::int64_t{a.Signed(2, 2 * i + 1)} * b.Signed(2, 2 * i + 1);
        r.Set(4, i, static_cast<std::uint32_t>(static_cast<std::uint64_t>(s)));
    }
    return r;
}

// Unsigned bytes of a times signed bytes of b, pairs added with saturation.
V MultiplyAddBytes(const V& a, const V& b) {
    V r;
    for (int i = 0; i < 8; ++i) {
        const std::int64_t s = std::int64_t{a.Get(1, 2 * i)} * b.Signed(1, 2 * i) +
                               std::int64_t{a.Get(1, 2 * i + 1)} * b.Signed(1, 2 * i + 1);
        // Both limits can be reached: 2 * 255 * 127 = 64770 becomes 32767, and 2 * 255 * -128 =
        // -65280 becomes -32768.
        r.Set(2, i, static_cast<std::uint32_t>(Clamp(s, -32768, 32767)));
    }
    return r;
}

V MulHighRoundScale(const V& a, const V& b) {
    // Keeps one bit more than the result needs, then adds 1 and halves to round: 16384 * 3 = 49152
    // gives 3, then (3 + 1) >> 1 = 2. The product of -32768 with itself ends as 32768 and is
    // stored as 0x8000, not saturated.
    return Lanes(a, b, 2, true, [](std::int64_t x, std::int64_t y) { return (((x * y) >> 14) + 1) >> 1; });
}

V SumAbsoluteDifferences(const V& a, const V& b) {
    // Zeroed at the start because just words 0 and 4 are written below; the remaining words of
    // each qword must read as 0.
    V r{};
    for (int q = 0; q < 2; ++q) {
        std::uint32_t sum = 0;
        for (int j = 0; j < 8; ++j) {
            // The larger byte is found before subtracting, as an unsigned difference would wrap.
            // Eight differences total at most 8 * 255 = 2040, which fits the word.
            const std::uint32_t x = a.b[8 * q + j], y = b.b[8 * q + j];
            sum += x > y ? x - y : y - x;
        }
        r.Set(2, 4 * q, sum);
    }
    return r;
}

// Narrowing with saturation: a's lanes, then b's, each of `bytes` to half.
V Pack(const V& a, const V& b, int bytes, bool unsigned_result) {
    V r;
    const int half = bytes / 2, n = 16 / bytes;
    const std::int64_t lo = unsigned_result ? 0 : SignedMin(half);
    const std::int64_t hi = unsigned_result ? UnsignedMax(half) : SignedMax(half);
    for (int i = 0; i < n; ++i) {
        // The source lanes are read as signed even for an unsigned result, so a word 0xFFFF is -1
        // and packs to 0, not 255. A dword of 70000 packs to 32767 or, unsigned, to 65535.
        r.Set(half, i, static_cast<std::uint32_t>(Clamp(a.Signed(bytes, i), lo, hi)));
        r.Set(half, n + i, static_cast<std::uint32_t>(Clamp(b.Signed(bytes, i), lo, hi)));
    }
    return r;
}

V ShuffleDwords(const V& a, int imm) {
    V r;
    // Two bits of imm pick the source of each lane, lowest lane first: 0x39 takes dwords 1, 2, 3,
    // 0.
    for (int i = 0; i < 4; ++i) r.Set(4, i, a.Get(4, (imm >> (2 * i)) & 3));
    return r;
}

V ShuffleBytes(const V& a, const V& control) {
    V r;
    // Bit 7 of a control byte clears the result byte; otherwise its low four bits choose and bits
    // 4 to 6 are ignored. So 0x83 gives 0 and 0x13 gives byte 3 of a.
    for (int i = 0; i < 16; ++i) r.b[i] = (control.b[i] & 0x80) != 0 ? 0 : a.b[control.b[i] & 15];
    return r;
}

V Absolute(const V& a, int n) {
    // `Lanes` wants two inputs, so a is passed twice and the second ignored. The most negative
    // lane keeps its bits: for bytes, -128 becomes 128, stored as 0x80.
    return Lanes(a, a, n, true, [](std::int64_t x, std::int64_t) { return x < 0 ? -x : x; });
}
V Sign(const V& a, const V& b, int n) {
    // b supplies just a sign, and a zero lane in b clears the result. Negating the lowest value
    // wraps back to itself, as in `Absolute`.
    return Lanes(a, b, n, true, [](std::int64_t x, std::int64_t y) { return y < 0 ? -x : y == 0 ? 0 : x; });
}

// Horizontal: pairs of a's lanes, then pairs of b's; f on each pair.
template <typename F>
V Horizontal(const V& a, const V& b, int bytes, F f) {
    V r;
    const int n = 16 / bytes / 2;
    for (int i = 0; i < n; ++i) {
        // The results from a fill the low half and those from b the high half. The callers'
        // lambdas take 64-bit arguments, so even a sum of two dwords is exact before it is cut to
        // the lane.
        r.Set(bytes, i, static_cast<std::uint32_t>(f(a.Signed(bytes, 2 * i), a.Signed(bytes, 2 * i + 1))));
        r.Set(bytes, n + i, static_cast<std::uint32_t>(f(b.Signed(bytes, 2 * i), b.Signed(bytes, 2 * i + 1))));
    }
    return r;
}
V HorizontalAdd(const V& a, const V& b, int n) {
    return Horizontal(a, b, n, [](std::int64_t x, std::int64_t y) { return x + y; });
}
V HorizontalSub(const V& a, const V& b, int n) {
    // The lower lane of a pair is the minuend, so swapping x and y would change the sign of the
    // result.
    return Horizontal(a, b, n, [](std::int64_t x, std::int64_t y) { return x - y; });
}
V HorizontalAddSaturate(const V& a, const V& b) {
    return Horizontal(a, b, 2, [](std::int64_t x, std::int64_t y) { return Clamp(x + y, -32768, 32767); });
}
V HorizontalSubSaturate(const V& a, const V& b) {
    return Horizontal(a, b, 2, [](std::int64_t x, std::int64_t y) { return Clamp(x - y, -32768, 32767); });
}

// The 32 bytes high:low shifted right by n bytes, the low 16 kept.
V AlignRight(const V& high, const V& low, int n) {
    V r;
    for (int i = 0; i < 16; ++i) {
        const int j = i + n;
        // With n = 4, result bytes 0 to 11 come from low bytes 4 to 15 and bytes 12 to 15 from
        // high bytes 0 to 3.
        r.b[i] = j < 16 ? low.b[j] : j < 32 ? high.b[j - 16] : 0;
    }
    return r;
}

V BlendWords(const V& a, const V& b, int imm) {
    V r = a;
    for (int i = 0; i < 8; ++i) {
        if ((imm >> i) & 1) r.Set(2, i, b.Get(2, i));
    }
    return r;
}
V BlendBytes(const V& a, const V& b, const V& mask) {
    V r;
    // Just the top bit of each mask byte counts; the other seven have no effect.
    for (int i = 0; i < 16; ++i) r.b[i] = (mask.b[i] & 0x80) != 0 ? b.b[i] : a.b[i];
    return r;
}
V BlendDwords(const V& a, const V& b, int imm) {
    V r = a;
    for (int i = 0; i < 4; ++i) {
        if ((imm >> i) & 1) r.Set(4, i, b.Get(4, i));
    }
    return r;
}

// Shifts by each lane's own count; a count beyond the lane gives 0 (or the
// sign for the arithmetic one).
V ShiftVariable(const V& a, const V& count, int bytes, int kind) {  // 0 left, 1 right, 2 arithmetic
    V r;
    const unsigned bits = 8u * static_cast<unsigned>(bytes);
    for (int i = 0; i < 16 / bytes; ++i) {
        const std::uint64_t x = bytes == 8 ? a.Get64(i) : a.Get(4, i);
        const std::uint64_t c = bytes == 8 ? count.Get64(i) : count.Get(4, i);
        const std::uint64_t top = std::uint64_t{1} << (bits - 1);
        // The 64-bit mask is a case of its own because shifting 1 by 64 would be undefined.
        const std::uint64_t mask = bytes == 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << bits) - 1;
        std::uint64_t v;
        if (kind == 2) {
            // Capping the count at bits - 1 fills the lane with its sign: a dword count of 40
            // shifts 31 times.
            const unsigned n = c >= bits ? bits - 1 : static_cast<unsigned>(c);
            v = x;
            // Shifts one place at a time and puts the sign bit back each time, so no signed shift
            // is needed: 0x80000000 by 2 goes to 0xC0000000, then 0xE0000000.
            for (unsigned k = 0; k < n; ++k) v = (v >> 1) | (v & top);
        } else if (c >= bits) {
            v = 0;
        } else {
            // A dword is held in 64 bits here, so a left shift can carry bits past bit 31; the
            // mask removes them.
            v = kind == 0 ? (x << c) & mask : x >> c;
        }
        if (bytes == 8) {
            r.Set64(i, v);
        } else {
            r.Set(4, i, static_cast<std::uint32_t>(v));
        }
    }
    return r;
}

void Store(void* state, unsigned lane, const V& v) {
    std::memcpy(static_cast<std::uint8_t*>(state) + 16 * lane, v.b, 16);
}

// A step of an SSE kernel: x = op(x) + rotated x.
template <typename F>
void SseStep(void* state, F op) {
    // A copy, so that `op` and the rotation both see the chain as it was before the step.
    const V x = Load(state, 0);
    Store(state, 0, AddDwords(op(x), ShuffleDwords(x, kRotate)));
}

}  // namespace

void Sse2IntegerReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    // `operand` points to one chain's pair of vectors, a in the first 16 bytes and b in the next.
    const V a = Load(operand, 0), b = Load(operand, 1);
    SseStep(state, [&](const V& x) {
        switch (step) {
            case 0: return SubSigned(AddSigned(x, a, 1), b, 2);
            case 1: return SubUnsigned(AddUnsigned(x, a, 2), b, 1);
            case 2: return SubUnsigned(AddSigned(x, a, 2), b, 2);
            case 3: return SubSigned(AddUnsigned(x, a, 1), b, 1);
            case 4: return MulHigh16(MulEven(x, a, false), b, false);
            case 5: return MulHigh16(MulLow(x, a, 2), b, true);
            case 6: return MultiplyAddWords(x, a);
            case 7: return SumAbsoluteDifferences(x, a);
            case 8: return Max(Min(x, a, 2, true), b, 1, false);
            case 9: return Min(Max(x, a, 2, true), b, 1, false);
            // Two narrowings in a row: the dwords of x and a become eight signed words, which
            // become the low eight bytes; b's words give the high eight.
            case 10: return Pack(Pack(x, a, 4, false), b, 2, true);
            default: return Pack(x, a, 2, false);
        }
    });
}

void Ssse3IntegerReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    const V a = Load(operand, 0), b = Load(operand, 1);
    SseStep(state, [&](const V& x) {
        switch (step) {
            case 0: return ShuffleBytes(x, a);
            case 1: return MulHighRoundScale(MultiplyAddBytes(x, a), b);
            case 2: return Sign(Absolute(x, 1), a, 2);
            case 3: return Sign(Absolute(x, 4), a, 1);
            case 4: return Sign(Absolute(x, 2), a, 4);
            case 5: return HorizontalSub(HorizontalAdd(x, a, 2), b, 4);
            case 6: return HorizontalSubSaturate(HorizontalAdd(x, a, 4), b);
            case 7: return HorizontalAddSaturate(HorizontalSub(x, a, 2), b);
            // x is the high half of the 32 bytes and a the low one, in the argument order of
            // `_mm_alignr_epi8` in `J8`.
            default: return AlignRight(x, a, kAlign);
        }
    });
}

void Sse41IntegerReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    const V a = Load(operand, 0), b = Load(operand, 1);
    SseStep(state, [&](const V& x) {
        switch (step) {
            case 0: return MulLow(x, a, 4);
            case 1: return MulEven(x, a, true);
            case 2: return Max(Min(x, a, 1, true), b, 2, false);
            case 3: return Min(Max(x, a, 1, true), b, 4, false);
            case 4: return Max(Min(x, a, 2, false), b, 4, true);
            case 5: return Max(Min(x, a, 4, true), b, 4, false);
            case 6: return BlendWords(x, a, kBlendWords);
            // Here b is the mask, not data: a's byte is taken where the top bit of b's byte is
            // set.
            case 7: return BlendBytes(x, a, b);
            default: return Pack(x, a, 4, true);
        }
    });
}

// AVX2: 256-bit chains as two 16-byte halves; the operands a, b, c, d of
// the chain's index, each two halves.
void Avx2IntegerReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    V x[2], a[2], b[2], c[2], d[2];
    for (unsigned h = 0; h < 2; ++h) {
        x[h] = Load(state, h);
        a[h] = Load(operand, h);
        b[h] = Load(operand, 2 + h);
        c[h] = Load(operand, 4 + h);
        d[h] = Load(operand, 6 + h);
    }
    // Reads dword i, 0 to 7, of a whole 256-bit value: dword 6 is lane 2 of the high half.
    const auto dword = [](const V (&v)[2], unsigned i) { return v[i / 4].Get(4, static_cast<int>(i % 4)); };
    V u[2];
    if (step == 3) {  // VPERMD: dword i of the result is x's dword a[i] & 7
        for (unsigned i = 0; i < 8; ++i) u[i / 4].Set(4, static_cast<int>(i % 4), dword(x, dword(a, i) & 7));
    } else if (step == 4) {  // VPGATHERDD: dwords of the index itself, added to the chain
        // The whole operand index as 32 consecutive dwords, so a gather index of 13 reads
        // `all[3]`, lane 1, which is dword 5 of b. Indices must stay below 32; the generator keeps
        // d's entries below `operand_elements`.
        const V all[8] = {a[0], a[1], b[0], b[1], c[0], c[1], d[0], d[1]};
        for (unsigned i = 0; i < 8; ++i) {
            const std::uint32_t at = dword(d, i);
            u[i / 4].Set(4, static_cast<int>(i % 4), all[at / 4].Get(4, static_cast<int>(at % 4)));
        }
        // This step adds the gathered dwords to the chain in place and returns, so the rotation at
        // the end does not apply to it.
        for (unsigned h = 0; h < 2; ++h) Store(state, h, AddDwords(x[h], u[h]));
        return;
    } else {
        for (unsigned h = 0; h < 2; ++h) {
            switch (step) {
                // The same 16 bytes of c serve twice, first as four dword counts and then as two
                // qword counts.
                case 0: u[h] = ShiftVariable(ShiftVariable(x[h], c[h], 4, 0), c[h], 8, 1); break;
                case 1: u[h] = ShiftVariable(ShiftVariable(x[h], c[h], 4, 2), c[h], 8, 0); break;
                case 2: u[h] = ShiftVariable(x[h], c[h], 4, 1); break;
                case 5: u[h] = MulLow(ShuffleBytes(x[h], a[h]), b[h], 4); break;
                case 6: u[h] = Max(SubUnsigned(x[h], a[h], 2), b[h], 4, true); break;
                // The pack works within each half, so a half's result holds x's words and then
                // b's. The dword blend has eight selector bits, the low four for half 0 and the
                // next four for half 1.
                default: u[h] = BlendDwords(Pack(x[h], b[h], 4, true), a[h], (kBlendWords >> (4 * h)) & 15); break;
            }
        }
    }
    // The rotation: qwords 1, 2, 3, 0 of the chain.
    const std::uint64_t q[4] = {x[0].Get64(0), x[0].Get64(1), x[1].Get64(0), x[1].Get64(1)};
    V t[2];
    // `q` was copied from the old chain, and the rotation moves qwords across the halves, so both
    // halves of `t` are complete before either is stored.
    for (unsigned i = 0; i < 4; ++i) t[i / 2].Set64(static_cast<int>(i % 2), q[(kRotate >> (2 * i)) & 3]);
    for (unsigned h = 0; h < 2; ++h) Store(state, h, AddDwords(u[h], t[h]));
}

namespace {

// One dword of an operand: uniform, or a small signed value, or words or
// bytes at their saturation limits, each a quarter of the time or so.
std::uint32_t OperandDword(std::uint64_t* rng) {
    // One draw supplies everything: the low 32 bits are the data, bits 32 to 34 choose the kind
    // and bits 40 to 43 the word edges. Three of the eight kinds are special and the other five
    // give the uniform dword.
    const std::uint64_t r = NextRandom(rng);
    const std::uint32_t low = static_cast<std::uint32_t>(r);
    switch ((r >> 32) & 7) {
        case 0: {  // a small signed dword
            // Keeps the low 12 bits and sign-extends them, giving -2048 to 2047; 0xFFF becomes -1.
            const std::int32_t v = static_cast<std::int32_t>(low << 20) >> 20;
            return static_cast<std::uint32_t>(v);
        }
        case 1: {  // words near the signed limits
            constexpr std::uint16_t kEdges[4] = {0x7FFF, 0x8000, 0x7FF0, 0x8010};
            // The XOR alters the low four bits of each word, so 0x7FFF spreads over 0x7FF0 to
            // 0x7FFF and 0x8000 over 0x8000 to 0x800F.
            return (std::uint32_t{kEdges[(r >> 40) & 3]} << 16 | kEdges[(r >> 42) & 3]) ^ (low & 0x000F000F);
        }
        case 2:  // bytes near the limits, signed and unsigned
            // From the top byte down, the ranges are 0x70 to 0x7F, 0x80 to 0x8F, 0xF0 to 0xFF and
            // 0x00 to 0x0F.
            return (low & 0x0F0F0F0F) ^ 0x7F80F00Fu;
        default:
            return low;
    }
}

}  // namespace

void VectorIntegerGenerate(const Kernel& k, std::uint64_t seed, void* operands,
                           std::size_t operand_count, void* start) {
    // The chains are drawn first and the operands after them from the same sequence, so adding,
    // dropping or moving a draw changes all the data that follows for a given seed.
    std::uint64_t rng = seed;
    auto* s = static_cast<std::uint32_t*>(start);
    for (unsigned i = 0; i < k.registers * k.lanes; ++i) s[i] = static_cast<std::uint32_t>(NextRandom(&rng));
    auto* o = static_cast<std::uint32_t*>(operands);
    const unsigned lanes = k.lanes;
    for (std::size_t n = 0; n < operand_count; ++n) {
        std::uint32_t* index = o + n * k.operand_elements;
        for (unsigned e = 0; e < k.operand_elements; ++e) {
            const unsigned vector = e / lanes;
            // Drawn for every element, including those that draw again in `OperandDword`.
            const std::uint64_t r = NextRandom(&rng);
            if (vector == 2) {
                // Counts: 0 to 70 in even dwords (so qwords' counts are the
                // even dword's when the odd one is 0, three times in four),
                // 0 to 40 otherwise.
                const bool even = e % 2 == 0;
                // The ranges go past both lane widths, so counts of 32 and more for dwords and of
                // 64 and more for qwords occur. A nonzero odd dword makes the qword count at least
                // 2^32, which shifts everything out.
                const std::uint32_t v = static_cast<std::uint32_t>(r % (even ? 71 : 41));
                index[e] = even || ((r >> 32) & 3) == 0 ? v : 0;
            } else if (vector == 3) {
                index[e] = static_cast<std::uint32_t>(r % k.operand_elements);  // within the index
            } else {
                index[e] = OperandDword(&rng);
            }
        }
    }
}

}  // namespace hwselftest::stress
