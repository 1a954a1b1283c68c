// SPDX-License-Identifier: Apache-2.0
// The AVX-512 vector integer kernels' schedules and reference: 64-byte
// register images in plain integer code, as the SSE kernels' reference
// (stress/vector_integer_reference.cpp), each instruction from its
// description; masks are 64-bit words of one bit per byte or per dword.
#include <cstdint>
#include <cstring>

#include "stress/vector_integer.h"
#include "stress/vector_integer_avx512.h"

namespace hwselftest::stress {

namespace {
// Recomputes single steps of the AVX-512 kernels in scalar code and names the instructions of each
// step. Each public reference function passes its subset's step function to Step512, which copies
// the chain and operand vectors a and b into Z images, computes the result, adds the rotated chain
// unless told not to, and writes the chain back. The caller's state buffer is all that carries
// over from one step to the next. A step number means the same instructions in the schedule
// tables, the step functions here and the kernels' macros, so the order must change in all three
// together.
constexpr Step Int(const char* instruction) {
    return {Op::kInteger, Rounding::kNearestEven, false, instruction};
}
}  // namespace

const Step kAvx512bwSteps[6] = {
    Int("vpaddsw vpsubusb"), Int("vpshufb vpminsb"), Int("vpmaddwd vpmaxuw"),
    Int("vpcmpb vpcmpub kxorq kshiftlq kaddq vpaddb{k}"), Int("vpternlogd"),
    Int("vpcmpd vpcompressd vpexpandd"),
};
const Step kAvx512vbmiSteps[2] = {Int("vpermi2b"), Int("vpmultishiftqb")};
const Step kAvx512vbmi2Steps[2] = {Int("vpshldvd vpshrdvq"), Int("vpcmpb vpcompressb vpexpandb")};
const Step kAvx512vnniSteps[2] = {Int("vpdpbusd"), Int("vpdpwssd")};
const Step kAvx512bitalgSteps[2] = {Int("vpopcntb"), Int("vpopcntw vpshufbitqmb vmovdqu8{k}")};
const Step kAvx512vpopcntdqSteps[2] = {Int("vpopcntd"), Int("vpopcntq")};

namespace {

// One ZMM register as bytes, the least significant byte of each lane first whatever the lane
// width, so one step can write words and read them back as bytes. A plain Z is uninitialised: a
// step function must set all 64 bytes before returning it.
struct Z {
    std::uint8_t b[64];

    std::uint32_t Get(int bytes, int i) const {
        std::uint32_t v = 0;
        for (int j = bytes - 1; j >= 0; --j) v = (v << 8) | b[bytes * i + j];
        return v;
    }
    // Keeps only the low bytes of v. Callers rely on this to wrap sums and to store negative
    // values in narrow lanes.
    void Set(int bytes, int i, std::uint32_t v) {
        for (int j = 0; j < bytes; ++j) b[bytes * i + j] = static_cast<std::uint8_t>(v >> (8 * j));
    }
    std::int32_t Signed(int bytes, int i) const {
        const std::uint32_t v = Get(bytes, i);
        // Returns early because the shift below would be by 32 for a dword, which is undefined.
        // For narrower lanes the range is subtracted from the upper half: byte 0xFE is 254, and
        // 254 - 256 = -2.
        if (bytes == 4) return static_cast<std::int32_t>(v);
        const std::int32_t range = static_cast<std::int32_t>(1u << (8 * bytes));
        const std::int32_t s = static_cast<std::int32_t>(v);
        return s >= range / 2 ? s - range : s;
    }
    std::uint64_t Get64(int i) const {
        return std::uint64_t{Get(4, 2 * i)} | std::uint64_t{Get(4, 2 * i + 1)} << 32;
    }
    void Set64(int i, std::uint64_t v) {
        Set(4, 2 * i, static_cast<std::uint32_t>(v));
        Set(4, 2 * i + 1, static_cast<std::uint32_t>(v >> 32));
    }
};

Z Load(const void* p, unsigned vector) {
    Z z;
    std::memcpy(z.b, static_cast<const std::uint8_t*>(p) + 64 * vector, 64);
    return z;
}

std::int64_t Clamp(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v < lo ? lo : v > hi ? hi : v;
}

unsigned Popcount(std::uint64_t v) {
    unsigned n = 0;
    for (; v != 0; v >>= 1) n += static_cast<unsigned>(v & 1);
    return n;
}

// The rotation of every 128-bit lane's dwords (VPSHUFD) and the add.
Z Fold(const Z& op, const Z& x) {
    Z r;
    for (int i = 0; i < 16; ++i) {
        // The lane's base plus two bits of the immediate per position. With 0x39, dword 5 takes 4
        // | 2 = 6 and dword 7 wraps to 4 | 0 = 4.
        const int from = (i & ~3) | ((kRotate >> (2 * (i & 3))) & 3);
        r.Set(4, i, op.Get(4, i) + x.Get(4, from));
    }
    return r;
}

// Masks of one bit per byte.
template <typename F>
std::uint64_t ByteMask(F f) {
    std::uint64_t k = 0;
    for (int i = 0; i < 64; ++i) k |= (f(i) ? std::uint64_t{1} : 0) << i;
    return k;
}

// Packs the lanes of x above a, in order, then deals them out to the lanes of x below b; both
// signed comparisons read the original x. Lanes not below b keep x.
Z CompressExpand(const Z& x, const Z& a, const Z& b, int bytes) {
    const int n = 64 / bytes;
    // Zeroed because the expansion may read more lanes than the compression wrote: with two lanes
    // packed and three to fill, the third gets 0.
    Z packed{};
    int j = 0;
    for (int i = 0; i < n; ++i) {
        if (x.Signed(bytes, i) > a.Signed(bytes, i)) packed.Set(bytes, j++, x.Get(bytes, i));
    }
    Z r = x;
    j = 0;
    for (int i = 0; i < n; ++i) {
        if (x.Signed(bytes, i) < b.Signed(bytes, i)) r.Set(bytes, i, packed.Get(bytes, j++));
    }
    return r;
}

Z Bw(unsigned step, const Z& x, const Z& a, const Z& b) {
    Z r;
    switch (step) {
        case 0:
            for (int i = 0; i < 32; ++i) r.Set(2, i, static_cast<std::uint32_t>(Clamp(x.Signed(2, i) + a.Signed(2, i), -32768, 32767)));
            // Works on the saturated words just stored, not on x. A word sum of 33000 is held at
            // 32767, bytes FF and 7F; subtracting 0x80 from each leaves 7F and 0.
            for (int i = 0; i < 64; ++i) r.b[i] = r.b[i] > b.b[i] ? static_cast<std::uint8_t>(r.b[i] - b.b[i]) : 0;
            return r;
        case 1:
            for (int i = 0; i < 64; ++i) {
                const std::uint8_t c = a.b[i];
                // A control byte with its top bit set gives 0; otherwise its low four bits index
                // within the same 16-byte lane. For i = 20 and c = 3 the source is byte 19.
                r.b[i] = (c & 0x80) != 0 ? 0 : x.b[(i & ~15) | (c & 15)];
                const std::int32_t v = r.Signed(1, i), w = b.Signed(1, i);
                r.b[i] = static_cast<std::uint8_t>(v < w ? v : w);
            }
            return r;
        case 2:
            for (int i = 0; i < 16; ++i) {
                // Summed in 64 bits because two products of -32768 by -32768 make 2^31, which
                // overflows a signed dword; the store then wraps it to 0x80000000.
                const std::int64_t s = std::int64_t{x.Signed(2, 2 * i)} * a.Signed(2, 2 * i) +
                                       std::int64_t{x.Signed(2, 2 * i + 1)} * a.Signed(2, 2 * i + 1);
                r.Set(4, i, static_cast<std::uint32_t>(static_cast<std::uint64_t>(s)));
            }
            for (int i = 0; i < 32; ++i) {
                if (b.Get(2, i) > r.Get(2, i)) r.Set(2, i, b.Get(2, i));
            }
            return r;
        case 3: {
            const std::uint64_t k1 = ByteMask([&](int i) { return x.Signed(1, i) > a.Signed(1, i); });
            const std::uint64_t k2 = ByteMask([&](int i) { return x.b[i] < b.b[i]; });
            // The add carries between mask bits, so bytes that neither comparison chose can be
            // selected. With k1 = k2 = 1: 1 ^ 32 = 33, plus 1 is 34, selecting bytes 1 and 5. Bits
            // beyond 63 drop out.
            const std::uint64_t k = (k1 ^ (k2 << kMaskShift)) + k2;
            for (int i = 0; i < 64; ++i) {
                r.b[i] = ((k >> i) & 1) != 0 ? static_cast<std::uint8_t>(x.b[i] + b.b[i]) : x.b[i];
            }
            return r;
        }
        case 4:
            for (int i = 0; i < 16; ++i) {
                const std::uint32_t p = x.Get(4, i), q = a.Get(4, i), s = b.Get(4, i);
                std::uint32_t v = 0;
                for (int index = 0; index < 8; ++index) {
                    // Each set bit of the immediate contributes one combination of inputs, x being
                    // bit 2 of the index, a bit 1 and b bit 0. Inputs 1, 0, 1 give index 5, which
                    // is set in 0xE8, so the result bit is 1.
                    if (((kTernary >> index) & 1) == 0) continue;
                    v |= ((index & 4) != 0 ? p : ~p) & ((index & 2) != 0 ? q : ~q) & ((index & 1) != 0 ? s : ~s);
                }
                r.Set(4, i, v);
            }
            return r;
        default:
            return CompressExpand(x, a, b, 4);
    }
}

Z Vbmi(unsigned step, const Z& x, const Z& a, const Z& b) {
    Z r;
    for (int i = 0; i < 64; ++i) {
        if (step == 0) {
            const std::uint8_t index = a.b[i];
            // Bit 6 of the index chooses the table and bit 7 is ignored: 69 picks byte 5 of b.
            r.b[i] = ((index & 64) != 0 ? b : x).b[index & 63];
        } else {
            const std::uint64_t q = x.Get64(i / 8);
            const unsigned at = a.b[i] & 63u;
            std::uint8_t v = 0;
            // The eight bits wrap round within the qword: from 60 they are bits 60 to 63, then 0
            // to 3.
            for (unsigned k = 0; k < 8; ++k) v |= static_cast<std::uint8_t>(((q >> ((at + k) & 63)) & 1) << k);
            r.b[i] = v;
        }
    }
    return r;
}

Z Vbmi2(unsigned step, const Z& x, const Z& a, const Z& b) {
    if (step != 0) return CompressExpand(x, a, b, 1);
    Z u;
    for (int i = 0; i < 16; ++i) {
        const std::uint32_t hi = x.Get(4, i), lo = a.Get(4, i);
        const unsigned n = b.Get(4, i) & 31u;
        // A zero count is handled apart, since shifting a dword by 32 is undefined. With n = 8,
        // 0x11223344 and 0xAABBCCDD give 0x223344AA.
        u.Set(4, i, n == 0 ? hi : (hi << n) | (lo >> (32 - n)));
    }
    Z r;
    for (int i = 0; i < 8; ++i) {
        // Here the first shift's result is the low half and a supplies the bits entering from
        // above, the reverse of the roles in the loop before.
        const std::uint64_t lo = u.Get64(i), hi = a.Get64(i);
        const unsigned n = static_cast<unsigned>(b.Get64(i) & 63u);
        r.Set64(i, n == 0 ? lo : (lo >> n) | (hi << (64 - n)));
    }
    return r;
}

Z Vnni(unsigned step, const Z& x, const Z& a, const Z& b) {
    Z r;
    for (int i = 0; i < 16; ++i) {
        std::int64_t sum = x.Signed(4, i);
        if (step == 0) {
            // The bytes of a are unsigned and those of b signed, so swapping the operands would
            // change the result.
            for (int j = 0; j < 4; ++j) sum += std::int64_t{a.b[4 * i + j]} * b.Signed(1, 4 * i + j);
            r.Set(4, i, static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum)));
        } else {
            for (int j = 0; j < 2; ++j) sum += std::int64_t{a.Signed(2, 2 * i + j)} * b.Signed(2, 2 * i + j);
            r.Set(4, i, static_cast<std::uint32_t>(static_cast<std::uint64_t>(sum)));
        }
    }
    return r;
}

Z Bitalg(unsigned step, const Z& x, const Z& a, const Z& b) {
    Z r;
    if (step == 0) {
        for (int i = 0; i < 64; ++i) r.b[i] = static_cast<std::uint8_t>(Popcount(std::uint8_t(x.b[i] ^ a.b[i])));
        return r;
    }
    for (int i = 0; i < 32; ++i) r.Set(2, i, Popcount(x.Get(2, i)));
    for (int i = 0; i < 64; ++i) {
        const std::uint64_t q = x.Get64(i / 8);
        // The selecting bit comes from the original x, not from the counts already in r; bytes not
        // selected keep their part of the word count.
        if (((q >> (a.b[i] & 63)) & 1) != 0) r.b[i] = b.b[i];
    }
    return r;
}

Z Vpopcntdq(unsigned step, const Z& x, const Z& a, const Z& b) {
    Z r;
    if (step == 0) {
        for (int i = 0; i < 16; ++i) r.Set(4, i, Popcount(x.Get(4, i) ^ a.Get(4, i)));
    } else {
        // x is not used here, so on this step the chain enters the result only through Fold.
        for (int i = 0; i < 8; ++i) r.Set64(i, Popcount(a.Get64(i) ^ b.Get64(i)));
    }
    return r;
}

// The inputs are copied before the state is overwritten, and Fold gets the chain as it was before
// the step. The state must hold 64 bytes and the operand 128, a followed by b; neither needs
// alignment.
template <typename F>
void Step512(void* state, const void* operand, unsigned step, F f, bool fold = true) {
    const Z x = Load(state, 0), a = Load(operand, 0), b = Load(operand, 1);
    const Z r = fold ? Fold(f(step, x, a, b), x) : f(step, x, a, b);
    std::memcpy(state, r.b, 64);
}

}  // namespace

void Avx512bwReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Step512(state, operand, step, Bw);
}
void Avx512vbmiReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Step512(state, operand, step, Vbmi);
}
void Avx512vbmi2Reference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Step512(state, operand, step, Vbmi2);
}
void Avx512vnniReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Step512(state, operand, step, Vnni, false);  // the dot products accumulate into the chain
}
void Avx512bitalgReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Step512(state, operand, step, Bitalg);
}
void Avx512vpopcntdqReference(const Kernel&, unsigned step, unsigned, void* state, const void* operand) {
    Step512(state, operand, step, Vpopcntdq);
}

}  // namespace hwselftest::stress
