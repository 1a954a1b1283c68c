// SPDX-License-Identifier: Apache-2.0
// The group kernels' engine: the call of one member, its barriers in the
// shared block, its repetitions and its findings (group.h).
#include "stress/group.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>

#if defined(_WIN32)
#  include <windows.h>
#else
#  include <sched.h>
#endif

#include "stress/kernels.h"
#include "stress/record.h"

namespace hwselftest::stress {
namespace {

using Clock = std::chrono::steady_clock;

// Callers pass a later steady_clock reading minus an earlier one, which is never negative, so the
// cast to unsigned cannot wrap.
std::uint64_t Nanoseconds(Clock::duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Automatic repetitions: as many as fill this much of member 0's time.
constexpr std::uint64_t kAutomaticNs = 10'000'000;

// The control line: where each word is.
constexpr std::size_t kArrived = 0, kGeneration = 4, kStop = 8, kMore = 12;

// The members share these words, so each access goes through an atomic_ref. The offsets are
// multiples of 4 and the block starts on a line, which gives the alignment the reference requires.
std::atomic_ref<std::uint32_t> Word(unsigned char* control, std::size_t offset) {
    return std::atomic_ref<std::uint32_t>(*reinterpret_cast<std::uint32_t*>(control + offset));
}

// The bytes are those of PAUSE, and the memory clobber stops the compiler from keeping memory
// values in registers across the wait.
void Relax() { __asm__ volatile("rep; nop" ::: "memory"); }

void GiveWay() {
#if defined(_WIN32)
    SwitchToThread();
#else
    sched_yield();
#endif
}

// Rounds up to whole lines: with a kLine of 64, 100 becomes 128, while 0 and 128 stay as they are.
std::size_t Round(std::size_t n) { return (n + kLine - 1) / kLine * kLine; }

// The constructor and GroupBlockBytes both resolve a batch of 0 here, so the block's size and the
// steps run on it agree.
std::size_t Steps(std::uint32_t batch) { return batch == 0 ? HWSELFTEST_STRESS_DEFAULT_BATCH : batch; }

}  // namespace

// A null block is accepted for GroupDigest, which only needs the seed and the step count; Stopped
// and Barrier must not be called on such an object. The result is held by reference and has to
// outlive the call.
GroupCall::GroupCall(int index, const hwselftest_stress_options& options,
                     const hwselftest_stress_group& group, hwselftest_stress_result& result)
    : index_in_table_(index),
      members_(group.members),
      index_(group.index),
      steps_(Steps(options.batch)),
      seed_(options.seed),
      run_flag_(options.run_flag),
      control_(static_cast<unsigned char*>(group.block)),
      area_(group.block != nullptr ? static_cast<unsigned char*>(group.block) + kGroupControlBytes
                                   : nullptr),
      result_(result) {}

GroupCall::~GroupCall() { std::free(scratch_); }

// The first member to see its run flag at zero copies that into the shared block, so members with
// another flag or none stop too. Relaxed order is enough because the word announces no other data.
bool GroupCall::Stopped() {
    if (Word(control_, kStop).load(std::memory_order_relaxed) != 0) return true;
    if (run_flag_ != nullptr && *run_flag_ == 0) {
        Word(control_, kStop).store(1, std::memory_order_relaxed);
        return true;
    }
    return false;
}

// Returns false once the group is to stop. The first 4095 turns pause, and only turns 1024, 2048
// and 3072 read the flags; from turn 4096 on each one yields and reads them. If the counter wraps,
// the pausing phase merely starts again.
bool GroupCall::Spin(unsigned& spins) {
    if (++spins < 4096) {
        Relax();
        return (spins & 1023) != 0 || !Stopped();
    }
    // A member that is not running (more members than CPUs, an idle
    // class) gets the CPU sooner when the others give it up; a turn may
    // then take a time slice, so the flags are read at every one.
    GiveWay();
    return !Stopped();
}

// The last member to arrive opens the barrier by advancing the generation. With three members at
// generation 7, the first two raise the count to 1 and 2 and wait; the third reaches 3, sets the
// count to 0 and publishes 8. False means stop, whether noticed while waiting or after the barrier
// opened.
bool GroupCall::Barrier() {
    auto arrived = Word(control_, kArrived);
    auto generation = Word(control_, kGeneration);
    // This must be read before arriving. Afterwards the last member could already have advanced
    // it, and this one would wait for a change that had happened.
    const std::uint32_t now = generation.load(std::memory_order_acquire);
    // The acquire half lets the last member see what the others wrote before arriving; its release
    // store of the generation then hands all of that to the waiting members.
    if (arrived.fetch_add(1, std::memory_order_acq_rel) + 1 == members_) {
        // The count is cleared before the generation moves. In the other order, a released member
        // could arrive at the next barrier and have its arrival wiped out.
        arrived.store(0, std::memory_order_relaxed);
        generation.store(now + 1, std::memory_order_release);
        return !Stopped();
    }
    // Testing for equality rather than order keeps the wait correct when the generation wraps past
    // 2^32.
    for (unsigned spins = 0; generation.load(std::memory_order_acquire) == now;)
        if (!Spin(spins)) return false;
    return !Stopped();
}

// The value depends on the arguments and the seed alone, so a member can compute what another one
// should have written without asking it. The use lands in the top byte, so values from 256 up
// would repeat those of lower ones.
std::uint64_t GroupCall::Value(std::uint32_t member, std::uint64_t step, std::uint32_t use) const {
    std::uint64_t state = seed_ ^ (std::uint64_t{member} * 0x9E3779B97F4A7C15ull) ^
                          (step * 0xD1B54A32D192ED03ull) ^ (std::uint64_t{use} << 56);
    return NextRandom(&state);
}

// Each call frees the previous buffer, so older pointers become invalid. Asking for at least one
// byte makes null mean failure alone; the contents are uninitialized.
void* GroupCall::Scratch(std::size_t bytes) {
    std::free(scratch_);
    scratch_ = std::malloc(bytes == 0 ? 1 : bytes);
    return scratch_;
}

void GroupCall::BeginRepetition(std::uint64_t repetition) {
    repetition_ = repetition;
    repetition_failed_ = false;
}

// Each finding is recorded, but the flag makes a repetition with several of them count once in
// failing_repetitions. Without a located instruction the record carries a null name.
void GroupCall::Fail(unsigned element, std::uint64_t expected, std::uint64_t actual,
                     const char* instruction, std::uint32_t step, bool located) {
    repetition_failed_ = true;
    RecordFailure({static_cast<std::uint32_t>(index_in_table_), seed_, repetition_, element, expected,
                   actual, step, located ? instruction : nullptr, steps_},
                  result_);
}

// Returns 0 for a member count or batch out of range, so a caller must not take 0 for a size that
// anything satisfies.
std::size_t GroupBlockBytes(const GroupKernel& k, std::uint32_t members, std::uint32_t batch) {
    if (members == 0 || members > HWSELFTEST_STRESS_MAX_GROUP || batch > HWSELFTEST_STRESS_MAX_BATCH)
        return 0;
    return kGroupControlBytes + Round(k.bytes(members, Steps(batch)));
}

// Neither the kernel nor the group's size enters the hash, so members of one group report the same
// digest for the same index, seed and batch.
std::uint64_t GroupDigest(const GroupKernel&, int index, std::uint64_t seed, std::uint32_t batch) {
    // What every member's data comes from: the seed's values of member 0.
    hwselftest_stress_options options{};
    options.seed = seed;
    options.batch = batch;
    hwselftest_stress_group group{};
    group.members = 1;
    hwselftest_stress_result result{};
    GroupCall call(index, options, group, result);
    DigestHash h(index, seed, call.steps());
    for (std::size_t s = 0; s < call.steps(); ++s) h.Word(call.Value(0, s, 0));
    return h.value();
}

// Each member makes this call with its own index on the shared block. Arguments are checked before
// the block is touched, then the member prepares its data and meets the others at a barrier ahead
// of each repetition.
int RunGroupKernel(const GroupKernel& k, int index, const hwselftest_stress_options* options,
                   const hwselftest_stress_group* group, hwselftest_stress_result* result) {
    if (options == nullptr || result == nullptr || options->flags != 0 ||
        options->batch > HWSELFTEST_STRESS_MAX_BATCH) {
        return HWSELFTEST_STRESS_INVALID_ARGUMENT;
    }
    hwselftest_stress_group alone{};
    void* own = nullptr;
    if (group == nullptr) {
        // A group of one on a block of its own.
        alone.members = 1;
        alone.bytes = GroupBlockBytes(k, 1, options->batch);
        own = std::malloc(alone.bytes + kLine);
        if (own == nullptr) return HWSELFTEST_STRESS_NO_MEMORY;
        const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(own);
        // The extra kLine bytes leave room for this shift: with lines of 64, an address 16 past a
        // boundary moves by 48. The outer remainder turns a full 64 into 0 when the address is
        // already aligned.
        alone.block = static_cast<unsigned char*>(own) + (kLine - at % kLine) % kLine;
        // The control words must start at zero; a leftover stop word would end the run at its
        // first barrier.
        std::memset(alone.block, 0, alone.bytes);
        group = &alone;
    }
    // Frees the private block on every return below and does nothing for a caller's block, where
    // own is null. It is declared before call, so it is destroyed after it.
    struct Free {
        void* p;
        ~Free() { std::free(p); }
    } freed{own};
    // The member count is tested before the size, because GroupBlockBytes gives 0 for a bad count
    // and any size would pass.
    if (group->members == 0 || group->members > HWSELFTEST_STRESS_MAX_GROUP ||
        group->index >= group->members || group->block == nullptr ||
        reinterpret_cast<std::uintptr_t>(group->block) % kLine != 0 ||
        group->bytes < GroupBlockBytes(k, group->members, options->batch)) {
        return HWSELFTEST_STRESS_INVALID_ARGUMENT;
    }
    if (!k.supported()) return HWSELFTEST_STRESS_UNSUPPORTED;

    const Clock::time_point begin = Clock::now();
    GroupCall call(index, *options, *group, *result);
    const bool prepared = k.prepare(call);
    const Clock::time_point prepared_at = Clock::now();
    result->reference_ns += Nanoseconds(prepared_at - begin);
    if (!prepared) {
        // The others must not wait for this member.
        Word(static_cast<unsigned char*>(group->block), kStop).store(1, std::memory_order_relaxed);
        return call.OutOfMemory() ? HWSELFTEST_STRESS_NO_MEMORY : HWSELFTEST_STRESS_STOPPED;
    }
    result->digest = GroupDigest(k, index, options->seed, options->batch);
    auto more = Word(static_cast<unsigned char*>(group->block), kMore);
    int status = HWSELFTEST_STRESS_OK;
    for (std::uint64_t rep = 0;; ++rep) {
        if (call.index() == 0) {
            // Member 0 decides for the group, since separate clocks could disagree and leave a
            // member waiting at a barrier alone. With 3 repetitions asked for, 0, 1 and 2 run and
            // the answer at 3 is no; in automatic mode the first always runs.
            const bool again = options->repetitions != 0
                                   ? rep < options->repetitions
                                   : rep == 0 || Nanoseconds(Clock::now() - prepared_at) < kAutomaticNs;
            // Relaxed order will do, as the barrier that follows publishes the word to the others.
            more.store(again ? 1 : 0, std::memory_order_relaxed);
        }
        if (!call.Barrier()) {
            status = HWSELFTEST_STRESS_STOPPED;
            break;
        }
        if (more.load(std::memory_order_relaxed) == 0) break;
        call.BeginRepetition(rep);
        if (!k.repetition(call)) {
            status = HWSELFTEST_STRESS_STOPPED;
            break;
        }
        // A repetition cut short by a stop leaves the loop above and is not counted, though its
        // operations still are.
        ++result->repetitions;
        if (call.RepetitionFailed()) ++result->failing_repetitions;
    }
    result->operations += call.operations();
    // The time runs from the end of the preparation, so it includes the digest and the waits at
    // the barriers.
    result->kernel_ns += Nanoseconds(Clock::now() - prepared_at);
    return status;
}

namespace {

// Rows that share their size and prepare functions work on the same block layout and differ in the
// repetition, as the lock cmpxchg rows and the two store-buffering rows do.
const GroupKernel kGroupKernels[] = {
    {"lock-xadd", "base", "lock xadd", Always, 24, LockXaddBytes, LockXaddPrepare,
     LockXaddRepetition},
    {"lock-cmpxchg", "base", "lock cmpxchg", Always, 8, LockCounterBytes, LockCmpxchgPrepare,
     LockCmpxchgRepetition},
    {"lock-cmpxchg8b", "cx8", "lock cmpxchg8b", HasCx8, 8, LockCounterBytes, LockCmpxchgPrepare,
     LockCmpxchg8bRepetition},
    {"lock-cmpxchg16b", "cx16", "lock cmpxchg16b", HasCx16, 16, LockCounterBytes,
     LockCmpxchgPrepare, LockCmpxchg16bRepetition},
    {"line-passing", "base", "mov (lines passed between cores, sequence numbers)", Always, 120,
     LinePassingBytes, LinePassingPrepare, LinePassingRepetition},
    {"store-buffering", "sse2", "mfence", HasSse2, HWSELFTEST_STRESS_MAX_GROUP / 2,
     StoreBufferingBytes, StoreBufferingPrepare, StoreBufferingMfenceRepetition},
    {"store-buffering-locked", "base", "lock or", Always, HWSELFTEST_STRESS_MAX_GROUP / 2,
     StoreBufferingBytes, StoreBufferingPrepare, StoreBufferingLockedRepetition},
    {"aes-round-trip", "aes", "aesenc aesenclast aesdec aesdeclast (another core's blocks)", HasAes,
     4, AesRoundTripBytes, AesRoundTripPrepare, AesRoundTripRepetition},
};

}  // namespace

const GroupKernel* GroupKernelTable() { return kGroupKernels; }
// The count follows from the array, so a new row needs no second change.
int GroupKernelCount() { return static_cast<int>(sizeof kGroupKernels / sizeof kGroupKernels[0]); }

}  // namespace hwselftest::stress
