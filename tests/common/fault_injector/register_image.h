// SPDX-License-Identifier: Apache-2.0
// Where each register lives in the images ptrace reads and writes: the XSTATE
// set in its standard (uncompacted) form, whose component offsets CPUID leaf
// 0xD gives, or the FXSAVE image without XSAVE; and the general registers.
#ifndef HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_REGISTER_IMAGE_H
#define HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_REGISTER_IMAGE_H

#include <sys/user.h>

#include <cstddef>
#include <cstdint>

#include "common/fault_injector/fault_injector.h"

namespace hwselftest::test_support::injector {

// XSTATE components this code reaches.
enum : unsigned {
    kComponentSse = 1,
    kComponentAvx = 2,
    kComponentOpmask = 5,
    kComponentZmmHigh256 = 6,
    kComponentHigh16Zmm = 7,
};

struct ImageLayout {
    bool xsave = false;            // the XSTATE set; else the FXSAVE image
    std::uint64_t enabled = 0;     // XCR0
    std::uint32_t offset[8] = {};  // component offsets (standard form)
};

// Read once, in the parent, before the tracer forks.
ImageLayout probeImageLayout();

// The image's byte of reg's byte `byte` (0 = least significant), and the
// XSTATE component it belongs to; null when the layout lacks it.
std::uint8_t* registerByte(std::uint8_t* image, const ImageLayout& layout, Register reg,
                           unsigned byte, unsigned* component);

// Flips one bit of reg in the image and marks its component present.
// Copies the register's bytes before the flip to `before` (up to 64).
bool flipImageBit(std::uint8_t* image, const ImageLayout& layout, Register reg, unsigned bit,
                  std::uint8_t* before);

// The general register's slot in the ptrace register block.
// Its bytes, little-endian (null past the last register).
std::uint8_t* generalSlot(user_regs_struct& regs, unsigned index);
std::uintptr_t instructionPointer(const user_regs_struct& regs);

bool registerSupported(const ImageLayout& layout, Register reg);

}  // namespace hwselftest::test_support::injector

#endif  // HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_REGISTER_IMAGE_H
