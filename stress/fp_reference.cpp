// SPDX-License-Identifier: Apache-2.0
// The floating-point kernels' data and reference. Every operand and starting
// value has a random sign, a random significand and an exponent of -2, -1 or
// 0 (magnitudes from 1/4 to 2). Within a round a chain is multiplied and
// divided by the same operand and squared before its square root, so its
// magnitude does not drift; the additions move it like a random walk, a few
// hundred at most over the longest batch. The fused multiply-add kernels
// multiply by values within 2^-8 of 1 in magnitude, so their chains neither
// shrink nor grow either. No chain reaches zero, infinity, a NaN or a fixed
// point, and an error at any step reaches the end; the tests check both.
#include <cstdint>
#include <cstring>

#include "stress/kernels.h"
#include "stress/soft_float.h"

namespace hwselftest::stress {
namespace {

std::uint64_t RandomValue(const Format& f, std::uint64_t* rng) {
    const std::uint64_t r = NextRandom(rng);
    const int fraction_bits = f.precision - 1;
    const std::uint64_t fraction = r & ((std::uint64_t{1} << fraction_bits) - 1);
    const std::uint64_t exponent = static_cast<std::uint64_t>(f.emax - static_cast<int>((r >> 60) % 3));
    const std::uint64_t sign = (r >> 63) & 1;
    return (sign << (f.total_bits - 1)) | (exponent << fraction_bits) | fraction;
}

std::uint64_t PowerOfTwo(const Format& f, int e) {
    return static_cast<std::uint64_t>(e + f.emax) << (f.precision - 1);
}

std::uint64_t Load(const void* p, unsigned index, unsigned bytes) {
    if (bytes == 4) {
        std::uint32_t v;
        std::memcpy(&v, static_cast<const unsigned char*>(p) + 4 * index, 4);
        return v;
    }
    std::uint64_t v;
    std::memcpy(&v, static_cast<const unsigned char*>(p) + 8 * index, 8);
    return v;
}

void Store(void* p, unsigned index, unsigned bytes, std::uint64_t v) {
    if (bytes == 4) {
        const std::uint32_t w = static_cast<std::uint32_t>(v);
        std::memcpy(static_cast<unsigned char*>(p) + 4 * index, &w, 4);
    } else {
        std::memcpy(static_cast<unsigned char*>(p) + 8 * index, &v, 8);
    }
}

std::uint64_t Apply(const Format& f, Op op, Rounding r, std::uint64_t x, std::uint64_t a,
                    std::uint64_t b) {
    const std::uint64_t sign = std::uint64_t{1} << (f.total_bits - 1);
    constexpr Rounding kRN = Rounding::kNearestEven;
    switch (op) {
        case Op::kMul: return SoftMul(f, x, a, r);
        case Op::kAdd: return SoftAdd(f, x, b, r);
        case Op::kDiv: return SoftDiv(f, x, a, r);
        case Op::kSub: return SoftSub(f, x, a, r);
        case Op::kSquare: return SoftMul(f, x, x, r);
        case Op::kSqrt: return SoftSqrt(f, x, r);
        case Op::kAddInt: {
            // The conversion to int32 rounds as the step says; the rest is
            // exact or rounds to nearest.
            const std::uint64_t up = SoftMul(f, b, PowerOfTwo(f, 16), kRN);
            const std::uint64_t back = SoftFromInt32(f, SoftToInt32(f, up, r), kRN);
            return SoftAdd(f, x, SoftMul(f, back, PowerOfTwo(f, -16), kRN), kRN);
        }
        case Op::kAddNarrow:
            return SoftAdd(f, x, SoftConvert(kBinary32, f, SoftConvert(f, kBinary32, a, r), r), kRN);
        case Op::kFmadd: return SoftFma(f, x, a, b, r);
        case Op::kFmsub: return SoftFma(f, x, a, b ^ sign, r);
        // -(x * a) + b: the product's sign flipped before the one rounding.
        case Op::kFnmadd: return SoftFma(f, x ^ sign, a, b, r);
        case Op::kFnmsub: return SoftFma(f, x ^ sign, a, b ^ sign, r);
        case Op::kInteger:
        case Op::kAddInt64:
        case Op::kAddRemainder: break;
    }
    return x;
}

}  // namespace

void FloatingReference(const Kernel& k, unsigned step_index, unsigned chain, void* state,
                       const void* operand) {
    const Format& f = k.element_bytes == 4 ? kBinary32 : kBinary64;
    const Step& step = k.schedule[step_index];
    unsigned lanes = k.active_lanes;
    if (step.masked) lanes &= ChainMask(chain);
    for (unsigned l = 0; l < k.lanes; ++l) {
        if (((lanes >> l) & 1) == 0) continue;
        const std::uint64_t x = Load(state, l, k.element_bytes);
        const std::uint64_t a = Load(operand, l, k.element_bytes);
        const std::uint64_t b = Load(operand, k.lanes + l, k.element_bytes);
        Store(state, l, k.element_bytes, Apply(f, step.op, step.rounding, x, a, b));
    }
}

namespace {

// A random sign, exponent 0 or -1 and a significand within 2^-8 of 1 in
// magnitude (its low bits random).
std::uint64_t NearOne(const Format& f, std::uint64_t* rng) {
    const std::uint64_t r = NextRandom(rng);
    const int fraction_bits = f.precision - 1;
    const std::uint64_t low = r & ((std::uint64_t{1} << (fraction_bits - 8)) - 1);
    const std::uint64_t sign = (r >> 63) & 1;
    std::uint64_t bits;
    if ((r >> 62) & 1) {  // 1 + up to 2^-8
        bits = (static_cast<std::uint64_t>(f.emax) << fraction_bits) | low;
    } else {              // 1 - up to 2^-8: exponent -1, fraction's top 8 bits set
        bits = (static_cast<std::uint64_t>(f.emax - 1) << fraction_bits) |
               (std::uint64_t{0xFF} << (fraction_bits - 8)) | low;
    }
    return (sign << (f.total_bits - 1)) | bits;
}

void MakeData(const Kernel& k, std::uint64_t seed, void* operands, std::size_t operand_count,
                void* start, bool near_one) {
    const Format& f = k.element_bytes == 4 ? kBinary32 : kBinary64;
    std::uint64_t rng = seed;
    for (unsigned i = 0; i < k.registers * k.lanes; ++i) {
        Store(start, i, k.element_bytes, RandomValue(f, &rng));
    }
    // Each index: the lanes of a, then the lanes of b.
    for (std::size_t j = 0; j < operand_count; ++j) {
        for (unsigned e = 0; e < k.operand_elements; ++e) {
            const bool is_a = e < k.lanes;
            const std::uint64_t v = near_one && is_a ? NearOne(f, &rng) : RandomValue(f, &rng);
            Store(operands, static_cast<unsigned>(j * k.operand_elements + e), k.element_bytes, v);
        }
    }
}

}  // namespace

void FloatingGenerate(const Kernel& k, std::uint64_t seed, void* operands,
                      std::size_t operand_count, void* start) {
    MakeData(k, seed, operands, operand_count, start, false);
}

void FusedGenerate(const Kernel& k, std::uint64_t seed, void* operands, std::size_t operand_count,
                   void* start) {
    MakeData(k, seed, operands, operand_count, start, true);
}

}  // namespace hwselftest::stress
