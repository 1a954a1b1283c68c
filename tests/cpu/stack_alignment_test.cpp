// SPDX-License-Identifier: Apache-2.0
// The CPU tests called on a stack that is not 16-byte aligned, as 32-bit
// hosts built by other compilers call into a library. The vector code
// realigns its own frame, so every outcome equals that of an aligned call.
#include <gtest/gtest.h>

#include <string>

#include "hwselftest.h"

namespace {

#if defined(__i386__)

// Calls fn(arg) with the stack pointer `offset` bytes below a 16-byte
// boundary at the call, where the i386 ABI puts it exactly on one.
void CallWithStackOffset(void (*fn)(void*), void* arg, unsigned offset) {
    unsigned scratch;
    asm volatile(
        "mov %%esp, %%eax\n\t"
        "and $-16, %%esp\n\t"
        "sub %%ecx, %%esp\n\t"
        "sub $16, %%esp\n\t"
        "mov %%eax, 8(%%esp)\n\t"
        "mov %%esi, (%%esp)\n\t"
        "call *%%edi\n\t"
        "mov 8(%%esp), %%esp\n\t"
        : "=&a"(scratch), "+c"(offset)
        : "D"(fn), "S"(arg)
        : "edx", "memory", "cc");
}

struct Outcome {
    std::string report;
    unsigned long codes[6] = {};
};

void RunCpuTests(void* out) {
    auto* outcome = static_cast<Outcome*>(out);
    HardwareDetect::CCpuTest cpu;
    std::string message;
    outcome->codes[0] = cpu.TestSSE(message);
    outcome->codes[1] = cpu.TestSSE2(message);
    outcome->codes[2] = cpu.TestSSE3(message);
    outcome->codes[3] = cpu.TestSSSE3(message);
    outcome->codes[4] = cpu.TestSSE41(message);
    outcome->codes[5] = cpu.TestSSE42(message);
    outcome->report = CPUCheck();
}

TEST(StackAlignment, MisalignedCallsGiveTheAlignedOutcome) {
    Outcome aligned;
    CallWithStackOffset(RunCpuTests, &aligned, 0);
    for (unsigned offset : {4u, 8u, 12u}) {
        Outcome misaligned;
        CallWithStackOffset(RunCpuTests, &misaligned, offset);
        EXPECT_EQ(misaligned.report, aligned.report) << "offset " << offset;
        for (int i = 0; i < 6; ++i) EXPECT_EQ(misaligned.codes[i], aligned.codes[i]) << i;
    }
}

#else

TEST(StackAlignment, MisalignedCallsGiveTheAlignedOutcome) {
    GTEST_SKIP() << "the x86_64 ABI keeps the stack aligned for every caller";
}

#endif

}  // namespace
