// SPDX-License-Identifier: Apache-2.0
// The group kernels: what cores do to memory they share. Every thread of a
// group calls hwselftest_stress_run_group with the same kernel, options and
// block, and its own index; the members meet at barriers kept in the block
// (spinning on its first line, with the run flag read at every turn) and
// run each repetition together:
//
//   barrier (member 0 has said whether another repetition follows)
//   the kernel's repetition: its locked instructions or passes, its own
//     barriers, its checks of what the others left in the block
//
// A member that sees the run flag cleared raises the block's stop word, and
// every member returns STOPPED at its next barrier, so no member waits for
// one that has gone. The block is then left as it was: the host clears it
// before the group's next call.
//
// The seed gives every member's operands (increments, plaintexts): each can
// compute what every other adds, so the known result of a shared counter is
// baseline integer arithmetic, as in the other kernels.
#ifndef HWSELFTEST_STRESS_GROUP_H
#define HWSELFTEST_STRESS_GROUP_H

#include <cstddef>
#include <cstdint>

#include "hwselftest_stress.h"

namespace hwselftest::stress {

class GroupCall;

struct GroupKernel {
    const char* name;
    const char* extension;
    const char* instructions;
    bool (*supported)();
    unsigned elements;  // checked values of one repetition (their meaning: the kernel's file)
    // Bytes of the kernel's part of the block for a group and steps.
    std::size_t (*bytes)(std::uint32_t members, std::size_t steps);
    // Once per call, before the first barrier: what the member needs (its
    // known results); false when stopped or out of memory (NoMemory()).
    bool (*prepare)(GroupCall& call);
    // One repetition; false when stopped.
    bool (*repetition)(GroupCall& call);
};

const GroupKernel* GroupKernelTable();
int GroupKernelCount();

// The first line of every block: the barrier's words and the stop word.
inline constexpr std::size_t kGroupControlBytes = 64;
inline constexpr std::size_t kLine = 64;

// What one member's call sees: its place in the group, the block, the
// batch's data, and where its findings go.
class GroupCall {
public:
    GroupCall(int index, const hwselftest_stress_options& options,
              const hwselftest_stress_group& group, hwselftest_stress_result& result);
    ~GroupCall();
    GroupCall(const GroupCall&) = delete;
    GroupCall& operator=(const GroupCall&) = delete;

    std::uint32_t members() const { return members_; }
    std::uint32_t index() const { return index_; }
    std::size_t steps() const { return steps_; }
    std::uint64_t seed() const { return seed_; }
    std::uint64_t repetition() const { return repetition_; }
    // The kernel's part of the block, 64-byte aligned.
    unsigned char* area() const { return area_; }

    // Waits until every member has arrived; false when the call must stop
    // (the run flag, or another member's stop).
    bool Barrier();
    bool Stopped();
    // One turn of a wait for another member: a pause, or the CPU given up
    // after a while; false when the call must stop.
    bool Spin(unsigned& spins);
    // A value of the batch: the seed's, for a member, a step and a use.
    std::uint64_t Value(std::uint32_t member, std::uint64_t step, std::uint32_t use) const;

    // The member's own memory for prepare's results (freed with the call);
    // nullptr when none could be had.
    void* Scratch(std::size_t bytes);
    void* scratch() const { return scratch_; }
    void NoMemory() { no_memory_ = true; }
    bool OutOfMemory() const { return no_memory_; }

    // A difference: the element, the known and the found value, the step of
    // the member's own work where known, the instruction.
    void Fail(unsigned element, std::uint64_t expected, std::uint64_t actual,
              const char* instruction, std::uint32_t step, bool located);
    // Operations this member executed.
    void Count(std::uint64_t operations) { operations_ += operations; }

    // For the engine's loop.
    void BeginRepetition(std::uint64_t repetition);
    bool RepetitionFailed() const { return repetition_failed_; }
    std::uint64_t operations() const { return operations_; }

private:
    int index_in_table_;
    std::uint32_t members_, index_;
    std::size_t steps_;
    std::uint64_t seed_;
    std::uint64_t repetition_ = 0;
    bool repetition_failed_ = false;
    bool no_memory_ = false;
    std::uint64_t operations_ = 0;
    const volatile int* run_flag_;
    unsigned char* control_;
    unsigned char* area_;
    void* scratch_ = nullptr;
    hwselftest_stress_result& result_;
};

// hwselftest_stress_run_group and hwselftest_stress_run of a group kernel
// (a group of one, on a block of the call's own); `index` is the kernel's
// in the whole table.
int RunGroupKernel(const GroupKernel& k, int index, const hwselftest_stress_options* options,
                   const hwselftest_stress_group* group, hwselftest_stress_result* result);
std::size_t GroupBlockBytes(const GroupKernel& k, std::uint32_t members, std::uint32_t batch);
std::uint64_t GroupDigest(const GroupKernel& k, int index, std::uint64_t seed, std::uint32_t batch);

// The group kernels' predicates (features.cpp).
bool HasCx8();
bool HasCx16();

// The kernels, each in the file of its subject.
bool LockXaddPrepare(GroupCall& call);
bool LockXaddRepetition(GroupCall& call);
std::size_t LockXaddBytes(std::uint32_t members, std::size_t steps);
bool LockCmpxchgPrepare(GroupCall& call);
bool LockCmpxchgRepetition(GroupCall& call);
bool LockCmpxchg8bRepetition(GroupCall& call);
bool LockCmpxchg16bRepetition(GroupCall& call);
std::size_t LockCounterBytes(std::uint32_t members, std::size_t steps);
bool LinePassingPrepare(GroupCall& call);
bool LinePassingRepetition(GroupCall& call);
std::size_t LinePassingBytes(std::uint32_t members, std::size_t steps);
bool StoreBufferingPrepare(GroupCall& call);
bool StoreBufferingMfenceRepetition(GroupCall& call);
bool StoreBufferingLockedRepetition(GroupCall& call);
std::size_t StoreBufferingBytes(std::uint32_t members, std::size_t steps);
bool AesRoundTripPrepare(GroupCall& call);
bool AesRoundTripRepetition(GroupCall& call);
std::size_t AesRoundTripBytes(std::uint32_t members, std::size_t steps);

}  // namespace hwselftest::stress

#endif  // HWSELFTEST_STRESS_GROUP_H
