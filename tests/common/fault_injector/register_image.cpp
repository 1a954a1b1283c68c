// SPDX-License-Identifier: Apache-2.0
#include "common/fault_injector/register_image.h"

#include <cpuid.h>

#include <cstring>

namespace hwselftest::test_support::injector {
namespace {

// Maps a register to the bytes that hold it in a saved register image and flips single bits there.
// probeImageLayout asks CPUID and XCR0 which state components are enabled and where they start,
// and its ImageLayout feeds the lookups. registerSupported decides whether a register fits that
// layout, registerByte turns a register and byte number into an address, and flipImageBit uses
// such addresses to save the old value and flip one bit. General registers live in a separate
// ptrace block and are reached through generalSlot.
constexpr unsigned kFxsaveXmmOffset = 160;
constexpr unsigned kXstateHeaderOffset = 512;

#if defined(__x86_64__)
constexpr unsigned kVectorRegisters = 16;
constexpr unsigned kZmmRegisters = 32;
#else
constexpr unsigned kVectorRegisters = 8;
constexpr unsigned kZmmRegisters = 8;
#endif

// XGETBV raises an invalid-opcode fault unless the OS has enabled XSAVE, so probeImageLayout tests
// OSXSAVE before it calls this.
std::uint64_t readXcr0() {
    std::uint32_t eax = 0;
    std::uint32_t edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<std::uint64_t>(edx) << 32) | eax;
}

bool componentEnabled(const ImageLayout& layout, unsigned component) {
    return layout.xsave && (layout.enabled >> component & 1) != 0;
}

}  // namespace

ImageLayout probeImageLayout() {
    ImageLayout layout;
    unsigned eax = 0;
    unsigned ebx = 0;
    unsigned ecx = 0;
    unsigned edx = 0;
    // Both early returns hand back the default layout: xsave is false, so the FXSAVE form is used
    // and componentEnabled rejects everything beyond XMM.
    if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0 || (ecx & bit_OSXSAVE) == 0) {
        return layout;
    }
    if (__get_cpuid_max(0, nullptr) < 0xd) {
        return layout;
    }
    layout.xsave = true;
    layout.enabled = readXcr0();
    // Components 0 and 1 have fixed places in the legacy area, so only 2 to 7 are looked up; EBX
    // of the subleaf is the component's offset from the start of the image.
    for (unsigned component = 2; component < 8; ++component) {
        if ((layout.enabled >> component & 1) != 0) {
            __cpuid_count(0xd, component, eax, ebx, ecx, edx);
            layout.offset[component] = ebx;
        }
    }
    return layout;
}

bool registerSupported(const ImageLayout& layout, Register reg) {
    switch (reg.file) {
    case RegisterFile::general:
        return reg.index < kVectorRegisters;
    case RegisterFile::xmm:
        return reg.index < kVectorRegisters;
    case RegisterFile::ymm:
        return reg.index < kVectorRegisters && componentEnabled(layout, kComponentAvx);
    case RegisterFile::zmm:
        return reg.index < kZmmRegisters && componentEnabled(layout, kComponentAvx) &&
               componentEnabled(layout, kComponentZmmHigh256) &&
               (reg.index < 16 || componentEnabled(layout, kComponentHigh16Zmm));
    case RegisterFile::opmask:
        return reg.index < 8 && componentEnabled(layout, kComponentOpmask);
    }
    return false;
}

std::uint8_t* registerByte(std::uint8_t* image, const ImageLayout& layout, Register reg,
                           unsigned byte, unsigned* component) {
    if (!registerSupported(layout, reg) || reg.file == RegisterFile::general ||
        byte >= registerBits(reg) / 8) {
        return nullptr;
    }
    if (reg.file == RegisterFile::opmask) {
        *component = kComponentOpmask;
        return image + layout.offset[kComponentOpmask] + 8 * reg.index + byte;
    }
    if (reg.file == RegisterFile::zmm && reg.index >= 16) {
        *component = kComponentHigh16Zmm;
        return image + layout.offset[kComponentHigh16Zmm] + 64 * (reg.index - 16) + byte;
    }
    // Registers below 16 are split by byte: 0 to 15 in the legacy area, 16 to 31 in the AVX
    // component, 32 to 63 in the upper ZMM component. Byte 20 of ymm3 is thus at the AVX offset
    // plus 48 + 4.
    if (byte < 16) {
        *component = kComponentSse;
        return image + kFxsaveXmmOffset + 16 * reg.index + byte;
    }
    if (byte < 32) {
        *component = kComponentAvx;
        return image + layout.offset[kComponentAvx] + 16 * reg.index + (byte - 16);
    }
    *component = kComponentZmmHigh256;
    return image + layout.offset[kComponentZmmHigh256] + 32 * reg.index + (byte - 32);
}

bool flipImageBit(std::uint8_t* image, const ImageLayout& layout, Register reg, unsigned bit,
                  std::uint8_t* before) {
    const unsigned bytes = registerBits(reg) / 8;
    if (bit >= bytes * 8) {
        return false;
    }
    // The caller's buffer must hold 64 bytes whatever the register's width; the bytes past a
    // narrower register stay zero.
    std::memset(before, 0, 64);
    unsigned component = 0;
    for (unsigned byte = 0; byte < bytes; ++byte) {
        const std::uint8_t* source = registerByte(image, layout, reg, byte, &component);
        if (source == nullptr) {
            return false;
        }
        before[byte] = *source;
    }
    // The loop has resolved each byte of the register, so this cannot be null. The call also
    // resets component, which the loop left at the last byte's: for bit 5 of a YMM register that
    // was AVX, but the flip is in SSE.
    std::uint8_t* target = registerByte(image, layout, reg, bit / 8, &component);
    *target ^= static_cast<std::uint8_t>(1U << (bit % 8));
    if (layout.xsave) {
        // A component whose bit is clear in XSTATE_BV is taken as its initial
        // state on the write; the image holds its (zero) value, now flipped.
        std::uint64_t present = 0;
        std::memcpy(&present, image + kXstateHeaderOffset, sizeof present);
        present |= std::uint64_t{1} << component;
        std::memcpy(image + kXstateHeaderOffset, &present, sizeof present);
    }
    return true;
}

std::uint8_t* generalSlot(user_regs_struct& regs, unsigned index) {
#if defined(__x86_64__)
    // The order is the hardware's register numbering (1 is rcx, 3 is rbx), not the field order of
    // user_regs_struct.
    decltype(regs.rax)* const slots[16] = {&regs.rax, &regs.rcx, &regs.rdx, &regs.rbx,
                                           &regs.rsp, &regs.rbp, &regs.rsi, &regs.rdi,
                                           &regs.r8,  &regs.r9,  &regs.r10, &regs.r11,
                                           &regs.r12, &regs.r13, &regs.r14, &regs.r15};
#else
    decltype(regs.eax)* const slots[8] = {&regs.eax, &regs.ecx, &regs.edx, &regs.ebx,
                                          &regs.esp, &regs.ebp, &regs.esi, &regs.edi};
#endif
    if (index >= sizeof slots / sizeof slots[0]) {
        return nullptr;
    }
    return reinterpret_cast<std::uint8_t*>(slots[index]);
}

std::uintptr_t instructionPointer(const user_regs_struct& regs) {
#if defined(__x86_64__)
    return static_cast<std::uintptr_t>(regs.rip);
#else
    return static_cast<std::uintptr_t>(regs.eip);
#endif
}

}  // namespace hwselftest::test_support::injector
