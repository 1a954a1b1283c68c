// The floating-point kernels' data and reference. Every operand and starting
// value has a random sign, a random significand and an exponent of -2, -1 or
// 0 (magnitudes from 1/4 to 2), which keeps the chains varied and bounded:
// a multiply and a divide by such values move a chain's exponent by the same
// amount up and down on average, a square root halves it, and the fused
// multiply-adds shrink the chain by a factor below one on average while their
// addend keeps it from settling. No chain reaches zero, infinity, a NaN or a
// fixed point; the tests check that on long batches.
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
    switch (op) {
        case Op::kMul: return SoftMul(f, x, a, r);
        case Op::kAdd: return SoftAdd(f, x, a, r);
        case Op::kDiv: return SoftDiv(f, x, a, r);
        case Op::kSub: return SoftSub(f, x, a, r);
        case Op::kSqrtAbs: return SoftSqrt(f, SoftAbs(f, x), r);
        case Op::kConvertInt: {
            const std::uint64_t up = SoftMul(f, x, PowerOfTwo(f, 16), Rounding::kNearestEven);
            const std::uint64_t back = SoftFromInt32(f, SoftToInt32(f, up, r), Rounding::kNearestEven);
            return SoftMul(f, back, PowerOfTwo(f, -16), Rounding::kNearestEven);
        }
        case Op::kNarrow:
            return SoftConvert(kBinary32, f, SoftConvert(f, kBinary32, x, r), r);
        case Op::kFmadd: return SoftFma(f, x, a, b, r);
        case Op::kFmsub: return SoftFma(f, x, a, b ^ sign, r);
        // -(x * a) + b: the product's sign flipped before the one rounding.
        case Op::kFnmadd: return SoftFma(f, x ^ sign, a, b, r);
        case Op::kFnmsub: return SoftFma(f, x ^ sign, a, b ^ sign, r);
        case Op::kInteger: break;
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

void FloatingGenerate(const Kernel& k, std::uint64_t seed, void* operands,
                      std::size_t operand_count, void* start) {
    const Format& f = k.element_bytes == 4 ? kBinary32 : kBinary64;
    std::uint64_t rng = seed;
    for (unsigned i = 0; i < k.registers * k.lanes; ++i) {
        Store(start, i, k.element_bytes, RandomValue(f, &rng));
    }
    const std::size_t elements = operand_count * k.operand_elements;
    for (std::size_t i = 0; i < elements; ++i) {
        Store(operands, static_cast<unsigned>(i), k.element_bytes, RandomValue(f, &rng));
    }
}

}  // namespace hwselftest::stress
