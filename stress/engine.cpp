// SPDX-License-Identifier: Apache-2.0
// The stress engine's C interface. A call makes one batch (operands and
// chains' starting values from the seed), computes the chains' ends with the
// kernel's reference, then runs the kernel over the batch repetition after
// repetition, each in chunks of whole rounds so that a cleared run flag is
// seen within a millisecond, and compares every repetition's ends with the
// reference's. On the first repetition of a call that differs it re-runs the
// batch round by round from the reference's values to find the step (and so
// the instruction) at which each differing element first goes wrong. Nothing
// outlives a call but what the caller's result holds; the batch's memory is
// allocated and freed by the call.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "hwselftest_stress.h"
#include "stress/group.h"
#include "stress/kernels.h"
#include "stress/record.h"

namespace hwselftest::stress {
namespace {

using Clock = std::chrono::steady_clock;

// Callers subtract an earlier time from a later one of the same steady clock, so the count isn't
// negative and the cast to unsigned keeps its value.
std::uint64_t Nanoseconds(Clock::duration d) {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(d).count());
}

// Without a flag a run can't be stopped. The volatile read makes each call look at memory again
// instead of reusing a value seen earlier in the loop.
bool Stopped(const volatile int* run_flag) { return run_flag != nullptr && *run_flag == 0; }

// Steps per kernel call of a repetition: whole rounds, some 512 steps.
std::size_t ChunkSteps(const Kernel& k) {
    // A period of 6 gives 85 rounds, 510 steps. A period above 512 gives 0, which the next line
    // raises to one whole round.
    const std::size_t rounds = 512 / k.period;
    return (rounds == 0 ? 1 : rounds) * k.period;
}

// Owns one block with the operands and six state buffers: the starting values, the reference's
// ends and four work buffers. Check ok() first, then call Generate, then Reference; Repetition and
// Locate build on what those leave. Repetition uses work buffers 0 and 1, Locate 0, 2 and 3, so
// Locate overwrites ends that Repetition returned.
class Batch {
public:
    Batch(const Kernel& k, std::size_t steps) : k_(k), steps_(steps) {
        operand_bytes_ = static_cast<std::size_t>(k.operand_elements) * k.element_bytes;
        state_bytes_ = static_cast<std::size_t>(k.registers) * k.lanes * k.element_bytes;
        // Chain r reads index (round's first step) + r, which can pass the last step. With 1024
        // steps, a period of 4 and 12 chains, the last round starts at 1020 and reads up to 1031;
        // the extra k.registers indices cover that.
        const std::size_t operands = Round((steps + k.registers) * operand_bytes_);
        const std::size_t state = Round(state_bytes_);
        // The 64 spare bytes leave room to move the start up to a 64-byte boundary. When the
        // allocation fails the pointers stay null, so nothing but ok() may be used.
        block_ = static_cast<unsigned char*>(std::malloc(operands + 6 * state + 64));
        if (block_ == nullptr) return;
        // An address 16 past a boundary moves up by 48; the outer % 64 keeps one already on a
        // boundary where it is.
        unsigned char* p = block_ + (64 - reinterpret_cast<std::uintptr_t>(block_) % 64) % 64;
        operands_ = p;
        p += operands;
        for (unsigned char*& s : states_) {
            // Every size was rounded up to 64, so each buffer starts on a 64-byte boundary like
            // the first.
            s = p;
            p += state;
        }
    }
    ~Batch() { std::free(block_); }
    // A copy would free the same block a second time.
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    bool ok() const { return block_ != nullptr; }
    std::size_t steps() const { return steps_; }
    std::size_t state_bytes() const { return state_bytes_; }
    unsigned char* operands(std::size_t step) { return operands_ + step * operand_bytes_; }
    unsigned char* start() { return states_[0]; }
    unsigned char* expected() { return states_[1]; }
    unsigned char* work(int i) { return states_[2 + i]; }  // 0 to 3

    void Generate(std::uint64_t seed) {
        // The count must match the indices allocated in the constructor, the extra ones included.
        k_.generate(k_, seed, operands_, steps_ + k_.registers, start());
    }

    // One step of every chain of the reference, from `state`: chain r takes
    // the operands of index (the round's first step) + r.
    void ReferenceStep(std::size_t step, unsigned char* state) {
        const std::size_t chain_bytes = static_cast<std::size_t>(k_.lanes) * k_.element_bytes;
        for (unsigned r = 0; r < k_.registers; ++r) {
            // All steps of a round read the same index and differ in the step number passed. With
            // a period of 4, step 6 of chain 2 runs as step 2 on index 4 + 2 = 6.
            k_.reference(k_, static_cast<unsigned>(step % k_.period), r, state + r * chain_bytes,
                         operands(step - step % k_.period + r));
        }
    }

    // The reference's ends into expected(); false when stopped.
    bool Reference(const volatile int* run_flag) {
        // expected() carries the running state and is stepped in place, so after a stop it holds
        // values from the middle of the batch and must not be compared with.
        std::memcpy(expected(), start(), state_bytes_);
        for (std::size_t s = 0; s < steps_; ++s) {
            // A step of the widest kernel's reference is some 50 us.
            if (Stopped(run_flag)) return false;
            ReferenceStep(s, expected());
        }
        return true;
    }

    // One repetition of the kernel; the ends it leaves, or nullptr when stopped.
    const unsigned char* Repetition(const volatile int* run_flag) {
        // A chunk of whole rounds makes every k_.run call begin at the first step of the schedule;
        // cut elsewhere, the kernel would apply the wrong instructions to the operands.
        const std::size_t chunk = ChunkSteps(k_);
        const unsigned char* from = start();
        // Two work buffers take turns, so a call's input and output differ and start() survives
        // for the next repetition.
        int next = 0;
        for (std::size_t s = 0; s < steps_; s += chunk) {
            if (Stopped(run_flag)) return nullptr;
            // The last chunk takes what is left and may end within a round, as the reference does
            // at the same step.
            const std::size_t n = steps_ - s < chunk ? steps_ - s : chunk;
            unsigned char* to = work(next);
            k_.run(operands(s), from, to, n);
            from = to;
            next ^= 1;
        }
        // Without steps the ends are the starting values, copied so that the pointer returned is
        // still a work buffer.
        if (steps_ == 0) std::memcpy(work(0), start(), state_bytes_);
        return steps_ == 0 ? work(0) : from;
    }

    // Widens 4-byte elements with zeros, so both sizes can be compared and reported as 64-bit
    // values.
    std::uint64_t Element(const unsigned char* state, unsigned e) const {
        if (k_.element_bytes == 4) {
            std::uint32_t v;
            std::memcpy(&v, state + 4 * e, 4);
            return v;
        }
        std::uint64_t v;
        std::memcpy(&v, state + 8 * e, 8);
        return v;
    }

    // For every element, the first step that computes wrong when started
    // from the reference's values of its round (steps() where none did).
    bool Locate(std::uint32_t* step_of, const volatile int* run_flag) {
        const unsigned elements = k_.registers * k_.lanes;
        // steps_ is no valid step number, so it marks an element as not yet found wrong.
        for (unsigned e = 0; e < elements; ++e) step_of[e] = static_cast<std::uint32_t>(steps_);
        // These two buffers lie outside the one the kernel writes below, so a wrong kernel result
        // can't leak into the reference's values.
        unsigned char* round_start = work(2);
        unsigned char* reference = work(3);
        std::memcpy(round_start, start(), state_bytes_);
        for (std::size_t s = 0; s < steps_; s += k_.period) {
            if (Stopped(run_flag)) return false;
            std::memcpy(reference, round_start, state_bytes_);
            const std::size_t n = steps_ - s < k_.period ? steps_ - s : k_.period;
            for (std::size_t i = 0; i < n; ++i) {
                if (Stopped(run_flag)) return false;
                ReferenceStep(s + i, reference);
                // A run has to start at the beginning of a round, so step i is reached by running
                // i + 1 steps from there. A round of 6 costs 1 + 2 + ... + 6 = 21 kernel steps.
                k_.run(operands(s), round_start, work(0), i + 1);
                for (unsigned e = 0; e < elements; ++e) {
                    // The first mismatch stands, since later steps of the round may differ merely
                    // because of it. An error that doesn't recur in these runs leaves the mark in
                    // place.
                    if (step_of[e] == steps_ && Element(work(0), e) != Element(reference, e)) {
                        step_of[e] = static_cast<std::uint32_t>(s + i);
                    }
                }
            }
            // The next round starts from the reference's values, so an error in one round can't
            // show up as a failure of the next.
            std::memcpy(round_start, reference, state_bytes_);
        }
        return true;
    }

private:
    // Next multiple of 64: 1 gives 64, 64 stays, 65 gives 128.
    static std::size_t Round(std::size_t n) { return (n + 63) / 64 * 64; }

    // Held by reference, so the kernel's description must outlive the batch.
    const Kernel& k_;
    std::size_t steps_;
    std::size_t operand_bytes_ = 0, state_bytes_ = 0;
    unsigned char* block_ = nullptr;
    unsigned char* operands_ = nullptr;
    unsigned char* states_[6] = {};
};

// Kernel number, seed and step count enter the hash before the ends, which ties the digest to the
// batch and not just to its result.
std::uint64_t Digest(int kernel, std::uint64_t seed, std::size_t steps, const unsigned char* ends,
                     std::size_t bytes) {
    DigestHash h(kernel, seed, steps);
    for (std::size_t i = 0; i < bytes; ++i) h.Byte(ends[i]);
    return h.value();
}

bool ValidKernel(int kernel) { return kernel >= 0 && kernel < KernelCount() + GroupKernelCount(); }

// The group kernels come after the others in the numbering.
const GroupKernel* GroupOf(int kernel) {
    // Null stands both for a plain kernel and for a number out of range, so callers that go on to
    // KernelTable() check ValidKernel first.
    return kernel >= KernelCount() && kernel < KernelCount() + GroupKernelCount()
               ? &GroupKernelTable()[kernel - KernelCount()]
               : nullptr;
}

// Passes the three texts of either kind of kernel to one callback, which returns the one it wants.
// The number must be valid, as it indexes a table unchecked.
template <typename Field>
auto Describe(int kernel, Field field) {
    if (const GroupKernel* g = GroupOf(kernel)) return field(g->name, g->extension, g->instructions);
    const Kernel& k = KernelTable()[kernel];
    return field(k.name, k.extension, k.instructions);
}

std::size_t BatchSteps(std::uint32_t batch) {
    return batch == 0 ? HWSELFTEST_STRESS_DEFAULT_BATCH : batch;
}

void Record(const Kernel& k, int kernel, std::uint64_t seed, std::uint64_t repetition,
            unsigned element, std::uint64_t expected, std::uint64_t actual, std::uint32_t step,
            bool located, std::size_t steps, hwselftest_stress_result& result) {
    // Without a located step the instruction is null, since step 0 would name the schedule's first
    // entry. A located step 13 with a period of 6 names entry 1.
    RecordFailure({static_cast<std::uint32_t>(kernel), seed, repetition, element, expected, actual,
                   step, located ? k.schedule[step % k.period].instruction : nullptr, steps},
                  result);
}

unsigned ActiveLanes(const Kernel& k) {
    unsigned n = 0;
    // Counts the set bits of the mask: 0b0101 gives 2.
    for (unsigned m = k.active_lanes; m != 0; m >>= 1) n += m & 1;
    return n;
}

}  // namespace

// Counters and times are added to the result, so one result can gather several calls if it is
// initialised once beforehand. The digest is overwritten by each call that completes its
// reference.
int RunKernel(const Kernel& k, int kernel, const hwselftest_stress_options* options,
              hwselftest_stress_result* result) {
    if (options == nullptr || result == nullptr || options->flags != 0 ||
        options->batch > HWSELFTEST_STRESS_MAX_BATCH) {
        return HWSELFTEST_STRESS_INVALID_ARGUMENT;
    }
    // Comes before any kernel code runs, because an instruction the processor lacks would end the
    // process instead of returning a status.
    if (!k.supported()) return HWSELFTEST_STRESS_UNSUPPORTED;
    const volatile int* run_flag = options->run_flag;
    // Taken before the batch is built, so reference_ns covers allocation and generation as well.
    const Clock::time_point begin = Clock::now();
    Batch b(k, BatchSteps(options->batch));
    if (!b.ok()) return HWSELFTEST_STRESS_NO_MEMORY;
    b.Generate(options->seed);
    const bool complete = b.Reference(run_flag);
    const Clock::time_point referenced = Clock::now();
    const std::uint64_t reference_ns = Nanoseconds(referenced - begin);
    result->reference_ns += reference_ns;
    if (!complete) return HWSELFTEST_STRESS_STOPPED;
    // Hashes the reference's ends, not the kernel's, so a failing kernel doesn't change the
    // digest.
    result->digest = Digest(kernel, options->seed, b.steps(), b.expected(), b.state_bytes());

    const unsigned elements = k.registers * k.lanes;
    // Operations count active lanes alone, although the comparison below covers the whole state.
    const std::uint64_t per_repetition =
        static_cast<std::uint64_t>(b.steps()) * k.registers * ActiveLanes(k);
    // Automatic: until the reference is at most 5 % of the call's time.
    const std::uint64_t want_ns = 19 * reference_ns;
    // Room for 32 chains of 16 lanes. A kernel with more elements would write past the end here
    // and in the copy of the ends below, so both sizes must grow with the largest kernel.
    std::uint32_t step_of[32 * 16];
    bool located = false;
    int status = HWSELFTEST_STRESS_OK;
    Clock::time_point now = referenced;
    for (std::uint64_t rep = 0;; ++rep) {
        // A given count is exact. With 0 the time decides, after at least one repetition: a
        // reference of 1 ms asks for 19 ms of kernel time, and 1 of 20 ms is 5 %.
        if (options->repetitions != 0 ? rep >= options->repetitions
                                      : rep > 0 && Nanoseconds(now - referenced) >= want_ns) {
            break;
        }
        const unsigned char* ends = b.Repetition(run_flag);
        if (ends == nullptr) {
            status = HWSELFTEST_STRESS_STOPPED;
            break;
        }
        // Counted after the stop check, so a repetition cut short adds neither to the repetitions
        // nor to the operations.
        ++result->repetitions;
        result->operations += per_repetition;
        if (std::memcmp(ends, b.expected(), b.state_bytes()) != 0) {
            ++result->failing_repetitions;
            // Keep this repetition's ends: locating re-uses the work buffers.
            unsigned char actual[32 * 16 * 8];
            std::memcpy(actual, ends, b.state_bytes());
            // Locating costs many kernel runs, so it is done until it has completed once; later
            // failing repetitions record their values alone.
            const bool locate = !located;
            if (locate) located = b.Locate(step_of, run_flag);
            for (unsigned e = 0; e < elements; ++e) {
                const std::uint64_t want = b.Element(b.expected(), e), got = b.Element(actual, e);
                if (want == got) continue;
                // A step is reported just for the repetition that was located and for elements
                // whose error showed again. The others get step 0 and no instruction.
                const bool found = locate && located && step_of[e] < b.steps();
                Record(k, kernel, options->seed, rep, e, want, got, found ? step_of[e] : 0, found,
                       b.steps(), *result);
            }
        }
        // Read after the comparison and any locating, so both count towards the automatic time
        // limit.
        now = Clock::now();
    }
    // After a stop, now is still the end of the last whole repetition, so the time matches the
    // operations counted.
    result->kernel_ns += Nanoseconds(now - referenced);
    return status;
}

}  // namespace hwselftest::stress

using namespace hwselftest::stress;

extern "C" {

HWSELFTEST_STRESS_API void HWSELFTEST_STRESS_CALL hwselftest_stress_result_init(
    hwselftest_stress_result* result, hwselftest_stress_failure* failures, size_t capacity) {
    if (result == nullptr) return;
    *result = hwselftest_stress_result{};
    result->failures = failures;
    // Without an array the capacity is forced to 0, whatever the caller passed, so the result
    // can't claim room it lacks.
    result->capacity = failures != nullptr ? capacity : 0;
}

HWSELFTEST_STRESS_API uint32_t HWSELFTEST_STRESS_CALL hwselftest_stress_table_version(void) {
    return kTableVersion;
}

// Valid numbers run from 0 to this count less one, plain kernels first and group kernels after
// them.
HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_kernels(void) {
    return KernelCount() + GroupKernelCount();
}

// Null for a number out of range, as for the extension and the instructions below.
HWSELFTEST_STRESS_API const char* HWSELFTEST_STRESS_CALL hwselftest_stress_name(int kernel) {
    if (!ValidKernel(kernel)) return nullptr;
    return Describe(kernel, [](const char* name, const char*, const char*) { return name; });
}

HWSELFTEST_STRESS_API const char* HWSELFTEST_STRESS_CALL hwselftest_stress_extension(int kernel) {
    if (!ValidKernel(kernel)) return nullptr;
    return Describe(kernel, [](const char*, const char* extension, const char*) { return extension; });
}

HWSELFTEST_STRESS_API const char* HWSELFTEST_STRESS_CALL hwselftest_stress_instructions(int kernel) {
    if (!ValidKernel(kernel)) return nullptr;
    return Describe(kernel, [](const char*, const char*, const char* instructions) { return instructions; });
}

HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_find(const char* name) {
    if (name == nullptr) return -1;
    for (int i = 0; i < KernelCount() + GroupKernelCount(); ++i) {
        // Every i is in range, so the name looked up doesn't come from the null branch. The first
        // match wins; -1 means no such kernel.
        if (std::strcmp(hwselftest_stress_name(i), name) == 0) return i;
    }
    return -1;
}

// 0 covers an unknown number as well as an instruction set the processor lacks.
HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_supported(int kernel) {
    if (!ValidKernel(kernel)) return 0;
    if (const GroupKernel* g = GroupOf(kernel)) return g->supported() ? 1 : 0;
    return KernelTable()[kernel].supported() ? 1 : 0;
}

HWSELFTEST_STRESS_API unsigned HWSELFTEST_STRESS_CALL hwselftest_stress_elements(int kernel) {
    if (!ValidKernel(kernel)) return 0;
    if (const GroupKernel* g = GroupOf(kernel)) return g->elements;
    // The same product bounds the element numbers that RunKernel records, so they run from 0 to
    // this value less one.
    return KernelTable()[kernel].registers * KernelTable()[kernel].lanes;
}

HWSELFTEST_STRESS_API unsigned HWSELFTEST_STRESS_CALL hwselftest_stress_element_bytes(int kernel) {
    if (!ValidKernel(kernel)) return 0;
    // Group kernels have 8-byte elements throughout, so there is no field to read.
    if (GroupOf(kernel) != nullptr) return 8;
    return KernelTable()[kernel].element_bytes;
}

HWSELFTEST_STRESS_API uint64_t HWSELFTEST_STRESS_CALL hwselftest_stress_batch_seed(uint64_t run_seed,
                                                                                   uint64_t batch) {
    // The constant is odd, so the product differs for every 64-bit batch number and no two batches
    // of a run share a state. Batch 0 starts from the run seed itself; NextRandom then scatters
    // neighbouring values.
    std::uint64_t state = run_seed ^ (batch * 0xD1B54A32D192ED03ull);
    return NextRandom(&state);
}

// Runs the reference but not the kernel, so a plain kernel's digest can be had on a processor that
// lacks its instructions. For one the digest equals that of a run with the same seed and batch. An
// invalid argument or a failed allocation gives 0.
HWSELFTEST_STRESS_API uint64_t HWSELFTEST_STRESS_CALL hwselftest_stress_digest(int kernel,
                                                                               uint64_t seed,
                                                                               uint32_t batch) {
    if (!ValidKernel(kernel) || batch > HWSELFTEST_STRESS_MAX_BATCH) return 0;
    if (const GroupKernel* g = GroupOf(kernel)) return GroupDigest(*g, kernel, seed, batch);
    const Kernel& k = KernelTable()[kernel];
    Batch b(k, BatchSteps(batch));
    if (!b.ok()) return 0;
    b.Generate(seed);
    // With no flag the reference can't be stopped, so its return value needs no check.
    b.Reference(nullptr);
    return Digest(kernel, seed, b.steps(), b.expected(), b.state_bytes());
}

HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_run(
    int kernel, const hwselftest_stress_options* options, hwselftest_stress_result* result) {
    if (!ValidKernel(kernel)) return HWSELFTEST_STRESS_INVALID_ARGUMENT;
    // A group kernel can be run from here too, with null in place of the group. Options and result
    // pass on as given; for plain kernels RunKernel checks them.
    if (const GroupKernel* g = GroupOf(kernel)) return RunGroupKernel(*g, kernel, options, nullptr, result);
    return RunKernel(KernelTable()[kernel], kernel, options, result);
}

HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_group_kernel(int kernel) {
    return GroupOf(kernel) != nullptr ? 1 : 0;
}

HWSELFTEST_STRESS_API size_t HWSELFTEST_STRESS_CALL hwselftest_stress_group_bytes(int kernel,
                                                                                uint32_t members,
                                                                                uint32_t batch) {
    const GroupKernel* g = GroupOf(kernel);
    // 0 for a plain or unknown kernel, so no separate range check is needed.
    return g != nullptr ? GroupBlockBytes(*g, members, batch) : 0;
}

HWSELFTEST_STRESS_API int HWSELFTEST_STRESS_CALL hwselftest_stress_run_group(
    int kernel, const hwselftest_stress_options* options, const hwselftest_stress_group* group,
    hwselftest_stress_result* result) {
    const GroupKernel* g = GroupOf(kernel);
    // Refuses plain kernels, unknown numbers and a missing group alike. A call without a group has
    // to go through hwselftest_stress_run.
    if (g == nullptr || group == nullptr) return HWSELFTEST_STRESS_INVALID_ARGUMENT;
    return RunGroupKernel(*g, kernel, options, group, result);
}

}  // extern "C"
