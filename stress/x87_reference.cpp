// SPDX-License-Identifier: Apache-2.0
// The x87 kernels' data and reference. A chain's value and each operand is
// an extended value of 16 bytes: the 64-bit significand, then the sign and
// exponent, then zeros; the engine sees them as two 8-byte elements. Every
// value has a random sign, a random significand (integer bit set) and an
// exponent of -2, -1 or 0, as the other floating-point kernels' data, so the
// chains neither shrink nor grow (fp_reference.cpp says why). The steps are
// computed by the x87 soft float at the kernel's precision, the integer
// conversions and FPREM exactly as the FPU does them.
//
// The significands are 64 bits wide for the 64-bit kernel and 53 bits for
// the 53-bit one, whose every value then has 53 bits, FPREM's remainder too.
// A processor leaves FPREM's exact remainder unrounded at any precision
// control, as the reference does; qemu's x87 rounds it to the precision
// control, which with 64-bit operands would change it.
#include <cstdint>
#include <cstring>

#include "stress/kernels.h"
#include "stress/soft_float_x87.h"

namespace hwselftest::stress {
namespace {

X87Value Load(const void* p) {
    X87Value v;
    std::memcpy(&v.significand, p, 8);
    std::memcpy(&v.sign_exponent, static_cast<const unsigned char*>(p) + 8, 2);
    return v;
}

void Store(void* p, X87Value v) {
    auto* bytes = static_cast<unsigned char*>(p);
    std::memcpy(bytes, &v.significand, 8);
    std::memcpy(bytes + 8, &v.sign_exponent, 2);
    std::memset(bytes + 10, 0, 6);
}

X87Value PowerOfTwo(int e) { return {std::uint64_t{1} << 63, static_cast<std::uint16_t>(16383 + e)}; }

X87Value Apply(int p, Op op, Rounding r, X87Value x, X87Value a, X87Value b) {
    switch (op) {
        case Op::kMul: return X87Mul(x, a, p, r);
        case Op::kAdd: return X87Add(x, b, p, r);
        case Op::kDiv: return X87Div(x, a, p, r);
        case Op::kSub: return X87Sub(x, a, p, r);
        case Op::kSquare: return X87Mul(x, x, p, r);
        case Op::kSqrt: return X87Sqrt(x, p, r);
        case Op::kAddInt: {
            const std::int32_t i = X87ToInt32(X87Mul(b, PowerOfTwo(16), p, r), r);
            return X87Add(x, X87Mul(X87FromInt64(i), PowerOfTwo(-16), p, r), p, r);
        }
        case Op::kAddInt64: {
            const int k = kX87Int64Scale[p == kX87Extended ? 0 : 1];
            const std::int64_t i = X87ToInt64(X87Mul(b, PowerOfTwo(k), p, r), r);
            return X87Add(x, X87Mul(X87FromInt64(i), PowerOfTwo(-k), p, r), p, r);
        }
        case Op::kAddRemainder:
            return X87Add(x, X87Remainder(X87Mul(b, PowerOfTwo(100), p, r), a), p, r);
        default: break;
    }
    return x;
}

void Reference(int p, const Kernel& k, unsigned step_index, void* state, const void* operand) {
    const Step& step = k.schedule[step_index];
    const auto* o = static_cast<const unsigned char*>(operand);
    Store(state, Apply(p, step.op, step.rounding, Load(state), Load(o), Load(o + 16)));
}

X87Value RandomValue(std::uint64_t* rng, std::uint64_t significand_mask) {
    const std::uint64_t significand = (NextRandom(rng) | (std::uint64_t{1} << 63)) & significand_mask;
    const std::uint64_t r = NextRandom(rng);
    const unsigned exponent = 16383 - static_cast<unsigned>((r >> 32) % 3);
    return {significand, static_cast<std::uint16_t>(((r >> 63) << 15) | exponent)};
}

}  // namespace

void X87ReferenceExtended(const Kernel& k, unsigned step_index, unsigned, void* state,
                          const void* operand) {
    Reference(kX87Extended, k, step_index, state, operand);
}

void X87ReferenceDouble(const Kernel& k, unsigned step_index, unsigned, void* state,
                        const void* operand) {
    Reference(kX87Double, k, step_index, state, operand);
}

namespace {

void MakeData(const Kernel& k, std::uint64_t seed, void* operands, std::size_t operand_count,
              void* start, std::uint64_t significand_mask) {
    std::uint64_t rng = seed;
    auto* s = static_cast<unsigned char*>(start);
    for (unsigned r = 0; r < k.registers; ++r) Store(s + 16 * r, RandomValue(&rng, significand_mask));
    auto* o = static_cast<unsigned char*>(operands);
    for (std::size_t j = 0; j < 2 * operand_count; ++j) {
        Store(o + 16 * j, RandomValue(&rng, significand_mask));
    }
}

}  // namespace

void X87GenerateExtended(const Kernel& k, std::uint64_t seed, void* operands,
                         std::size_t operand_count, void* start) {
    MakeData(k, seed, operands, operand_count, start, ~std::uint64_t{0});
}

void X87GenerateDouble(const Kernel& k, std::uint64_t seed, void* operands,
                       std::size_t operand_count, void* start) {
    MakeData(k, seed, operands, operand_count, start, ~std::uint64_t{0x7FF});
}

}  // namespace hwselftest::stress
