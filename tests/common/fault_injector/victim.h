// SPDX-License-Identifier: Apache-2.0
// The injector's test victim: a thread that holds known values in vector
// registers in an assembly loop and compares each one with its value on every
// pass, so that every flip of a held register shows.
//
// Each pass copies a held register to a scratch register, compares the copy
// with the known value in memory and tests the compare's mask in eax (k1 for
// zmm): a breakpoint after the copy (probe) corrupts what one check sees, one
// after the mask instruction (maskProbe) corrupts the mask. A failed check
// stays in the loop: it stores the copy and the mask in a ring, reloads the
// known values and goes on, so no compiled code runs between the checks.
// The general registers' loop compares each held register with memory.
#ifndef HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_VICTIM_H
#define HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_VICTIM_H

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "common/fault_injector/fault_injector.h"

namespace hwselftest::test_support {

enum class VictimKind { general, sse, avx, avx512 };

struct VictimShape {
    RegisterFile file;
    unsigned held;        // vector registers 0 .. held-1 hold known values
    unsigned scratch;     // the copy the checks compare
    unsigned bytes;       // register width
    unsigned probeCheck;  // the check whose copy probe follows
    unsigned maskCheck;   // the check whose mask maskProbe follows
    std::uint32_t fullMask;
    Register maskRegister;  // the mask instruction's destination
    std::uintptr_t probe;  // 0 for the general registers' loop
    std::uintptr_t maskProbe;
    std::vector<Register> heldRegisters;  // what holds known values
};

// The processor and OS run this kind (CPUID and XCR0).
bool victimSupported(VictimKind kind);
VictimShape victimShape(VictimKind kind);

// A failed check.
struct Observation {
    unsigned reg;            // the held register checked
    std::uint32_t mask;      // the compare's mask
    std::uint8_t value[64];  // the copy it compared
};

class Victim {
public:
    Victim(VictimKind kind, std::uint64_t seed);
    ~Victim();
    Victim(const Victim&) = delete;
    Victim& operator=(const Victim&) = delete;

    // Starts the thread, bound to `cpu`, and waits until it runs its loop.
    void start(int cpu);
    void finish();  // ends and joins the thread

    pid_t tid() const { return tid_.load(); }
    std::uint64_t passes() const;
    std::uint64_t observed() const;  // failed checks so far
    // The failed checks (up to 8192), once finished.
    std::vector<Observation> observations() const;
    const std::uint8_t* known(unsigned reg) const;
    const VictimShape& shape() const { return shape_; }

private:
    void run(int cpu);

    VictimKind kind_;
    VictimShape shape_;
    void* state_;  // the loop's block, 64-byte aligned
    std::thread thread_;
    std::atomic<pid_t> tid_{0};
    std::atomic<bool> looping_{false};
};

}  // namespace hwselftest::test_support

#endif  // HWSELFTEST_TESTS_COMMON_FAULT_INJECTOR_VICTIM_H
