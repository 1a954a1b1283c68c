// SPDX-License-Identifier: Apache-2.0
// The memory-operation kernels: a batch's operands reach the edge cases
// (empty and short moves, every alignment within a cache line, moves across
// the page boundary), and a copy of a kernel that moves bytes wrong in one
// particular way (a byte or a vector past the end or short, a byte wrong
// where a page starts, a fill of another byte, a vector from another place)
// is caught and located at the step of that instruction. The copies run the kernel's steps in plain C++ with the
// fault built in; without one they agree with the reference, so the faults
// are all that is measured.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "hwselftest_stress.h"
#include "stress/kernels.h"
#include "stress/memory_ops.h"

namespace hwselftest::stress {
namespace {

// Checks that the memory kernels' operands are varied enough and that RunKernel notices and places
// a wrong move. Each imitation takes the arguments of a kernel's run function and carries its
// chains step by step through one static buffer. A step writes source words and guard words made
// from the chain, moves the bytes, then folds the destination window back into the chain, so a
// misplaced byte alters everything after it. The fault and vector shape come from globals, since
// run has no argument for them. A test must therefore set them before RunKernel and put them back
// afterwards, or the next test inherits them.
enum class Fault { kNone, kPastEnd, kShort, kAtPageBoundary, kOtherByte };

// Read by both Step and VectorStep, so one value serves the string and the vector tests; kNone
// must be in place whenever an imitation is expected to agree with the reference.
Fault g_fault = Fault::kNone;
unsigned g_faulty_phase = 0;  // 0: the copy, 1: the fill

// Page alignment makes an offset in the buffer sit in its page and cache line exactly as its
// address does, so the tests can judge crossings and alignments from offsets alone. All chains
// share the buffer; a faultless step depends on nothing left by an earlier one, because it
// rewrites the source and the window before it reads them.
alignas(4096) unsigned char g_buffer[kBufferPages * kPage];

Word WordAt(std::size_t j) {
    Word w;
    std::memcpy(&w, g_buffer + j * kWordBytes, kWordBytes);
    return w;
}
void PutWord(std::size_t j, Word w) { std::memcpy(g_buffer + j * kWordBytes, &w, kWordBytes); }

// What the kernel's step does, with the fault if it is this step's.
Word Step(unsigned phase, const Word* p, Word x) {
    const bool faulty = g_fault != Fault::kNone && phase == g_faulty_phase;
    // Both phases read the same operand block, each through its own destination and length fields.
    const std::size_t to = DestinationOffset(p[phase == 0 ? kCopyDestination : kFillDestination]);
    const std::size_t length = StringLength(p[phase == 0 ? kCopyLength : kFillLength]);
    const std::size_t from = SourceOffset(p[kCopySource]);
    if (phase == 0) {
        // Rounds outwards to whole words: the first word is the one holding byte from, the last
        // the one holding byte from + length - 1. With 8-byte words, from 13 and length 6 give
        // words 1 and 2, which cover bytes 8 to 23.
        for (std::size_t i = from / kWordBytes; i < (from + length + kWordBytes - 1) / kWordBytes; ++i) {
            PutWord(i, SourceWord(p + kStringHeaderWords, x, i));
        }
    }
    // Guards are laid over the whole window, destination included, before the move. A byte left
    // out then still shows its guard, and a byte too many destroys one; either changes the fold
    // below. This must come after the source is written and before the first byte is moved.
    for (std::size_t j = WindowFirst(to); j < WindowEnd(to, length); ++j) PutWord(j, GuardWord(x, j));
    // Only n carries the length faults. The window keeps using length, so the guards and the fold
    // cover the same words with or without a fault.
    std::size_t n = length;
    if (faulty && g_fault == Fault::kPastEnd) ++n;
    // An empty move has no last byte to leave out, and decrementing zero would wrap n round to a
    // huge count.
    if (faulty && g_fault == Fault::kShort && n > 0) --n;
    // Mixing the chain into the fill value makes the fill depend on every earlier step, so an
    // earlier error also reaches the bytes stored here.
    const Word value = x ^ p[kFillValue];
    // The cast keeps the low byte, as STOSB stores AL. For a value ending in 0x1234 the right fill
    // is 0x34 and the faulty one 0x12. The copy phase never uses fill, so this fault belongs to
    // phase 1 only.
    const unsigned char fill = static_cast<unsigned char>(
        faulty && g_fault == Fault::kOtherByte ? value >> 8 : value);
    for (std::size_t t = 0; t < n; ++t) {
        unsigned char b = phase == 0 ? g_buffer[from + t] : fill;
        // Bites only when the move covers the byte at kDestinationBoundary; steps that stay on one
        // side of it are right even with the fault on. The batch therefore has to contain a
        // crossing for the fault to be seen.
        if (faulty && g_fault == Fault::kAtPageBoundary && to + t == kDestinationBoundary) b ^= 0x10;
        g_buffer[to + t] = b;
    }
    // The fold takes in the guards on both sides as well as the moved bytes, which is how a write
    // outside the destination gets into the chain.
    for (std::size_t j = WindowFirst(to); j < WindowEnd(to, length); ++j) x = Fold(x, WordAt(j));
    return x;
}

// Even steps copy and odd steps fill. Subtracting the phase gives both steps of a pair the same
// operand block: for chain 1, steps 4 and 5 both read block 5. The last chain reads ahead of the
// step number, so the operands must hold more blocks than there are steps.
void Imitation(const void* operands, const void* start, void* end, std::size_t steps) {
    const Word* o = static_cast<const Word*>(operands);
    Word x[kStringChains];
    // The chains are worked on in a local array and written to end once, after the last step; with
    // zero steps end simply receives start.
    std::memcpy(x, start, sizeof x);
    for (std::size_t s = 0; s < steps; ++s) {
        const unsigned phase = static_cast<unsigned>(s % 2);
        for (unsigned r = 0; r < kStringChains; ++r) {
            x[r] = Step(phase, o + (s - phase + r) * kStringOperandWords, x[r]);
        }
    }
    std::memcpy(end, x, sizeof x);
}

// The vector move kernels' step, by whole vectors of g_vector bytes; the
// faults: one vector more, the last left out, a byte wrong where the page
// starts, the last read from 8 bytes further on.
std::size_t g_vector = 16;

// Unlike Step it has no phases: each step is one whole copy, and a fault applies to every step.
// The length comes from VectorLength with g_vector, so g_vector must match the kernel whose
// reference is being compared.
Word VectorStep(const Word* p, Word x) {
    const std::size_t length = VectorLength(p[kCopyLength], g_vector);
    const std::size_t from = VectorSource(p[kCopySource], length);
    const std::size_t to = VectorDestination(p[kCopyDestination], length);
    for (std::size_t i = from / kWordBytes; i < (from + length + kWordBytes - 1) / kWordBytes; ++i) {
        PutWord(i, SourceWord(p + kStringHeaderWords, x, i));
    }
    for (std::size_t j = WindowFirst(to); j < WindowEnd(to, length); ++j) PutWord(j, GuardWord(x, j));
    // As in Step, the window stays that of the true length, so an extra vector overwrites guards
    // behind the destination and a missing one leaves guards standing inside it.
    std::size_t n = length;
    if (g_fault == Fault::kPastEnd) n += g_vector;
    // Relies on a length of at least one vector; n is unsigned and would wrap below zero.
    if (g_fault == Fault::kShort) n -= g_vector;
    for (std::size_t t = 0; t < n; ++t) {
        // True for the bytes of the final vector: with length 48 and 16-byte vectors it first
        // holds at t = 32. Bytes 32 to 47 are then read from 40 to 55, so the fault reads up to 8
        // bytes beyond the source.
        const bool last = t + g_vector >= length;
        unsigned char b = g_buffer[from + t + (g_fault == Fault::kOtherByte && last ? 8 : 0)];
        if (g_fault == Fault::kAtPageBoundary && to + t == kDestinationBoundary) b ^= 0x10;
        g_buffer[to + t] = b;
    }
    for (std::size_t j = WindowFirst(to); j < WindowEnd(to, length); ++j) x = Fold(x, WordAt(j));
    return x;
}

// There is a single kind of step, so the operands advance one block a step: chain r at step s
// reads block s + r, the block chain r - 1 reads one step later.
void VectorImitation(const void* operands, const void* start, void* end, std::size_t steps) {
    const Word* o = static_cast<const Word*>(operands);
    Word x[kStringChains];
    std::memcpy(x, start, sizeof x);
    for (std::size_t s = 0; s < steps; ++s) {
        for (unsigned r = 0; r < kStringChains; ++r) x[r] = VectorStep(o + (s + r) * kStringOperandWords, x[r]);
    }
    std::memcpy(end, x, sizeof x);
}

// The name selects the kernel in the table, the vector is its width in bytes, and the instruction
// is the text a located failure must report, compared character by character.
constexpr struct {
    const char* name;
    std::size_t vector;
    const char* instruction;
} kVectorKernels[] = {{"sse2-moves", 16, "movdqu"}, {"avx-moves", 32, "vmovdqu"}, {"avx512f-moves", 64, "vmovdqu64"}};

// The masked kernel's steps, with faults of the masks: the store's ignored,
// the load's lanes merged (kept from the last vector) instead of zeroed,
// the gather's ignored, the scatter's last lane written to the place of
// the lane before it.
enum class MaskFault { kNone, kStoreAll, kMerge, kGatherAll, kScatterPlace };
// Kept apart from g_fault because only MaskedStep reads it; the three mask tests set it and return
// it to kNone.
MaskFault g_mask_fault = MaskFault::kNone;
std::size_t g_lanes = kLanes;  // dwords a vector: 8 for the AVX kernel
unsigned g_period = 2;         // 1: the AVX kernel, the masked moves alone

// The operand header is the string kernels', but its fields are read differently here. In phase 0
// kFillDestination yields the load masks and kFillValue the store masks; in phase 1 kFillLength
// yields the gather and scatter masks, and the copy offsets seed the scattered indices. Any change
// to the header's layout has to be followed through all of these uses.
Word MaskedStep(unsigned phase, const Word* p, Word x) {
    const Word* data = p + kStringHeaderWords;
    std::size_t to, length;
    if (phase == 0) {
        const std::size_t vector_bytes = 4 * g_lanes;
        // LaneMask gives 16 bits whatever the kernel; with 8 lanes the upper half has no lane to
        // select and is cut off.
        const unsigned lanes_mask = g_lanes == kLanes ? 0xFFFFu : 0xFFu;
        length = VectorLength(p[kCopyLength], vector_bytes);
        const std::size_t from = VectorSource(p[kCopySource], length);
        to = VectorDestination(p[kCopyDestination], length);
        for (std::size_t i = from / kWordBytes; i < (from + length + kWordBytes - 1) / kWordBytes; ++i) {
            PutWord(i, SourceWord(data, x, i));
        }
        // The guards also stand inside the destination here: a lane the store mask leaves out must
        // keep its guard, and that is what exposes a store that ignores its mask.
        for (std::size_t j = WindowFirst(to); j < WindowEnd(to, length); ++j) PutWord(j, GuardWord(x, j));
        // Starts at zero and lives across the vectors of one step. The merge fault therefore
        // cannot show in a step's first vector, where a kept lane and a zeroed lane are both zero;
        // it needs a second vector that stores a lane it did not load.
        unsigned char v[4 * kLanes] = {};
        for (std::size_t i = 0; i < length / vector_bytes; ++i) {
            const unsigned load = LaneMask(p[kFillDestination], i) & lanes_mask;
            const unsigned store =
                g_mask_fault == MaskFault::kStoreAll ? lanes_mask : LaneMask(p[kFillValue], i) & lanes_mask;
            for (std::size_t b = 0; b < vector_bytes; ++b) {
                // Dividing by 4 turns a byte's number into its dword lane, so bytes 4 to 7 all
                // follow mask bit 1.
                if ((load >> (b / 4)) & 1) {
                    v[b] = g_buffer[from + vector_bytes * i + b];
                } else if (g_mask_fault != MaskFault::kMerge) {
                    v[b] = 0;
                }
                if ((store >> (b / 4)) & 1) g_buffer[to + vector_bytes * i + b] = v[b];
            }
        }
    } else if (g_lanes == 8) {  // AVX2: the gather stored whole
        // The gathered vector is stored unmasked, so the destination is a fixed 32 bytes and the
        // scatter fault has no counterpart in this branch.
        to = VectorDestination(p[kCopyDestination], 32);
        length = 32;
        for (std::size_t j = WindowFirst(to); j < WindowEnd(to, length); ++j) PutWord(j, GuardWord(x, j));
        const unsigned gathered =
            g_mask_fault == MaskFault::kGatherAll ? 0xFFu : LaneMask(p[kFillLength], 0) & 0xFF;
        // The source is not written to the buffer: each byte is computed straight from SourceWord,
        // by choosing the word that holds it and shifting its little-endian place down. A byte at
        // position 3 of its word is shifted by 24 bits.
        for (std::size_t j = 0; j < 8; ++j) {
            const std::size_t from = kGatherBase + 4 * ScatteredIndex(p[kCopySource], j);
            for (std::size_t b = 0; b < 4; ++b) {
                const unsigned byte = static_cast<unsigned>(
                    SourceWord(data, x, (from + b) / kWordBytes) >> (8 * ((from + b) % kWordBytes)));
                // A lane outside the mask becomes zero and is still stored, so ignoring the
                // gather's mask shows as data where zeros belong.
                g_buffer[to + 4 * j + b] = (gathered >> j) & 1 ? static_cast<unsigned char>(byte) : 0;
            }
        }
    } else {
        // The window covers the full index span rather than the places this step happens to use,
        // so a dword put in the wrong slot is folded along with the slot it should have filled.
        to = kScatterBase;
        length = 4 * kIndexSpan;
        for (std::size_t j = WindowFirst(to); j < WindowEnd(to, length); ++j) PutWord(j, GuardWord(x, j));
        const unsigned gathered = g_mask_fault == MaskFault::kGatherAll ? 0xFFFF : LaneMask(p[kFillLength], 0);
        const unsigned scattered = LaneMask(p[kFillLength], 1);
        // Lanes are written in ascending order, so if two lanes share a place the higher one
        // stays, which is also the order vpscatterdd guarantees for overlapping writes.
        for (std::size_t j = 0; j < kLanes; ++j) {
            const std::size_t from = kGatherBase + 4 * ScatteredIndex(p[kCopySource], j);
            // With the fault, lane 15 writes to lane 14's place and its own place keeps what was
            // there. When the scatter mask leaves lane 15 out, the step is unaffected.
            const std::size_t lane = g_mask_fault == MaskFault::kScatterPlace && j == kLanes - 1 ? j - 1 : j;
            const std::size_t place = kScatterBase + 4 * ScatteredIndex(p[kCopyDestination], lane);
            for (std::size_t b = 0; b < 4; ++b) {
                // The gathered dword: the source's bytes, which the kernel
                // writes for every lane before it gathers.
                const unsigned byte = static_cast<unsigned>(
                    SourceWord(data, x, (from + b) / kWordBytes) >> (8 * ((from + b) % kWordBytes)));
                const unsigned char value = (gathered >> j) & 1 ? static_cast<unsigned char>(byte) : 0;
                if ((scattered >> j) & 1) g_buffer[place + b] = value;
            }
        }
    }
    // Every branch above must have set to and length, since they are declared without a value and
    // this fold serves all three.
    for (std::size_t j = WindowFirst(to); j < WindowEnd(to, length); ++j) x = Fold(x, WordAt(j));
    return x;
}

// With g_period 2 moves and gathers alternate on a shared operand block, as in Imitation; with
// g_period 1 the phase is always 0 and chain r reads block s + r, as in VectorImitation.
void MaskedImitation(const void* operands, const void* start, void* end, std::size_t steps) {
    const Word* o = static_cast<const Word*>(operands);
    Word x[kStringChains];
    std::memcpy(x, start, sizeof x);
    for (std::size_t s = 0; s < steps; ++s) {
        const unsigned phase = static_cast<unsigned>(s % g_period);
        for (unsigned r = 0; r < kStringChains; ++r) {
            x[r] = MaskedStep(phase, o + (s - phase + r) * kStringOperandWords, x[r]);
        }
    }
    std::memcpy(end, x, sizeof x);
}

// The name must be in the table, since the result of the find is used as an index unchecked. The
// fault test copies the returned entry before replacing its run function, which leaves the table
// itself unchanged.
const Kernel& RepStrings() { return KernelTable()[hwselftest_stress_find("rep-strings")]; }

TEST(StressMemory, RepStringOperandsReachTheEdgeCases) {
    const Kernel& k = RepStrings();
    constexpr std::size_t kSteps = HWSELFTEST_STRESS_DEFAULT_BATCH;
    // The extra k.registers blocks are for the higher chains, which read ahead of the step number
    // at the end of the batch.
    std::vector<Word> operands((kSteps + k.registers) * k.operand_elements);
    std::vector<Word> start(k.registers * k.lanes);
    k.generate(k, 42, operands.data(), kSteps + k.registers, start.data());
    std::set<std::size_t> source_lines, destination_lines;
    int empty = 0, short_moves = 0, long_moves = 0, source_crossings = 0, destination_crossings = 0;
    for (std::size_t i = 0; i < kSteps; ++i) {
        const Word* p = operands.data() + i * k.operand_elements;
        const std::size_t from = SourceOffset(p[kCopySource]);
        // The copy and the fill are checked alike, so the counters below gather two moves a step;
        // the source counters get only one.
        for (const auto& [place, size] : {std::pair{kCopyDestination, kCopyLength}, {kFillDestination, kFillLength}}) {
            const std::size_t to = DestinationOffset(p[place]), length = StringLength(p[size]);
            // This and the next check keep at least kGuardBytes of guard on each side of the move,
            // without which a stray byte next to it would fall outside the fold.
            ASSERT_GE(to, WindowFirst(to) * kWordBytes + kGuardBytes);
            ASSERT_LE(to + length + kGuardBytes, WindowEnd(to, length) * kWordBytes);
            ASSERT_LE(WindowEnd(to, length) - WindowFirst(to), kMaxWindowWords);
            // Four times the length (MOVSD for MOVSB) stays in the buffer.
            ASSERT_LE(to + 4 * length, kBufferPages * kPage);
            empty += length == 0;
            short_moves += length > 0 && length < 16;
            long_moves += length > kMaxLength / 2;
            // Strict on both sides: a move that starts exactly on the boundary or ends exactly at
            // it does not count as a crossing.
            destination_crossings += to < kDestinationBoundary && to + length > kDestinationBoundary;
            destination_lines.insert(to % 64);
        }
        const std::size_t length = StringLength(p[kCopyLength]);
        ASSERT_LE(from + 4 * length, kDestinationBoundary - kMaxLength - kGuardBytes);
        source_crossings += from < kSourceBoundary && from + length > kSourceBoundary;
        source_lines.insert(from % 64);
    }
    EXPECT_GT(empty, 0);
    EXPECT_GT(short_moves, 50);
    EXPECT_GT(long_moves, 50);
    EXPECT_GT(source_crossings, 50);
    EXPECT_GT(destination_crossings, 100);
    // Offsets are taken modulo 64, so 64 different values mean that every alignment in a cache
    // line occurred.
    EXPECT_EQ(source_lines.size(), 64u);
    EXPECT_EQ(destination_lines.size(), 64u);
}

TEST(StressMemory, RepStringFaultsAreCaughtAtTheirInstruction) {
    struct Case {
        const char* what;
        Fault fault;
        unsigned phase;
    };
    const Case cases[] = {
        {"no fault", Fault::kNone, 0},
        {"copy: a byte past the end", Fault::kPastEnd, 0},
        {"copy: the last byte left out", Fault::kShort, 0},
        {"copy: a byte wrong where the page starts", Fault::kAtPageBoundary, 0},
        {"fill: a byte past the end", Fault::kPastEnd, 1},
        {"fill: the last byte left out", Fault::kShort, 1},
        {"fill: the register's second byte", Fault::kOtherByte, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_fault = c.fault;
        g_faulty_phase = c.phase;
        Kernel k = RepStrings();
        // Only run is replaced. The kernel's generator and reference stay, so the imitation is
        // judged by the same expected values as the real code.
        k.run = Imitation;
        hwselftest_stress_failure failures[2];
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, failures, 2);
        hwselftest_stress_options options{};
        options.seed = 11;
        options.batch = 200;
        options.repetitions = 2;
        ASSERT_EQ(RunKernel(k, 0, &options, &result), HWSELFTEST_STRESS_OK);
        // This case vouches for the others: if the imitation itself strayed from the reference,
        // the failures found below would prove nothing about the faults.
        if (c.fault == Fault::kNone) {
            EXPECT_EQ(result.failures_total, 0u);
            continue;
        }
        EXPECT_EQ(result.failing_repetitions, 2u);
        ASSERT_GE(result.stored, 1u);
        EXPECT_EQ(failures[0].located, 1u);
        // The parity of the step tells copy from fill, matching the phase Imitation derives from s
        // % 2.
        EXPECT_EQ(failures[0].step % 2, c.phase);
        EXPECT_STREQ(failures[0].instruction, c.phase == 0 ? "rep movsb" : "rep stosb");
    }
    g_fault = Fault::kNone;
}

TEST(StressMemory, VectorMoveOperandsCrossLinesAndPages) {
    for (const auto& v : kVectorKernels) {
        SCOPED_TRACE(v.name);
        const Kernel& k = KernelTable()[hwselftest_stress_find(v.name)];
        constexpr std::size_t kSteps = HWSELFTEST_STRESS_DEFAULT_BATCH;
        std::vector<Word> operands((kSteps + k.registers) * k.operand_elements);
        std::vector<Word> start(k.registers * k.lanes);
        k.generate(k, 43, operands.data(), kSteps + k.registers, start.data());
        std::set<std::size_t> source_lines, destination_lines, counts;
        int source_crossings = 0, destination_crossings = 0;
        for (std::size_t i = 0; i < kSteps; ++i) {
            const Word* p = operands.data() + i * k.operand_elements;
            const std::size_t length = VectorLength(p[kCopyLength], v.vector);
            const std::size_t from = VectorSource(p[kCopySource], length);
            const std::size_t to = VectorDestination(p[kCopyDestination], length);
            ASSERT_EQ(length % v.vector, 0u);
            ASSERT_LE(length, kMaxLength);
            ASSERT_LE(from + length, kDestinationBoundary - kMaxLength - kGuardBytes);
            ASSERT_LE(WindowEnd(to, length) - WindowFirst(to), kMaxWindowWords);
            counts.insert(length / v.vector);
            // Counts any move that ends beyond the boundary, without asking where it starts,
            // unlike the string test.
            source_crossings += from + length > kSourceBoundary;
            destination_crossings += to + length > kDestinationBoundary;
            source_lines.insert(from % 64);
            destination_lines.insert(to % 64);
        }
        // One distinct count for each of kMaxVectors shows that the lengths take that many
        // different numbers of vectors.
        EXPECT_EQ(counts.size(), std::size_t{kMaxVectors});
        EXPECT_GT(source_crossings, static_cast<int>(kSteps / 2));
        EXPECT_GT(destination_crossings, static_cast<int>(kSteps / 2));
        // Some moves must also end before the boundary, so that the batch holds both kinds.
        EXPECT_LT(destination_crossings, static_cast<int>(kSteps));
        EXPECT_EQ(source_lines.size(), 64u);
        EXPECT_EQ(destination_lines.size(), 64u);
    }
}

TEST(StressMemory, VectorMoveFaultsAreCaughtAtTheirInstruction) {
    const struct {
        const char* what;
        Fault fault;
    } cases[] = {
        {"no fault", Fault::kNone},
        {"a vector past the end", Fault::kPastEnd},
        {"the last vector left out", Fault::kShort},
        {"a byte wrong where the page starts", Fault::kAtPageBoundary},
        {"the last vector from 8 bytes further on", Fault::kOtherByte},
    };
    for (const auto& v : kVectorKernels) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(v.name) + ": " + c.what);
            g_fault = c.fault;
            // Must change together with the kernel: VectorStep derives length, source and
            // destination from it, and a width of another kernel would fail even the case without
            // a fault.
            g_vector = v.vector;
            Kernel k = KernelTable()[hwselftest_stress_find(v.name)];
            k.run = VectorImitation;
            k.supported = Always;  // the imitation runs on any processor
            hwselftest_stress_failure failures[2];
            hwselftest_stress_result result;
            hwselftest_stress_result_init(&result, failures, 2);
            hwselftest_stress_options options{};
            options.seed = 12;
            options.batch = 100;
            options.repetitions = 2;
            ASSERT_EQ(RunKernel(k, 0, &options, &result), HWSELFTEST_STRESS_OK);
            if (c.fault == Fault::kNone) {
                EXPECT_EQ(result.failures_total, 0u);
                continue;
            }
            EXPECT_EQ(result.failing_repetitions, 2u);
            ASSERT_GE(result.stored, 1u);
            EXPECT_EQ(failures[0].located, 1u);
            EXPECT_STREQ(failures[0].instruction, v.instruction);
        }
    }
    g_fault = Fault::kNone;
}

// Relies on g_lanes and g_period having their initial values, the 16-lane shape with alternating
// phases. Gather and scatter happen in one step, so faults of either are reported under the same
// pair of names.
TEST(StressMemory, MaskFaultsAreCaughtAtTheirInstruction) {
    const struct {
        const char* what;
        MaskFault fault;
        const char* instruction;
    } cases[] = {
        {"no fault", MaskFault::kNone, nullptr},
        {"the store's mask ignored", MaskFault::kStoreAll, "vmovdqu32{k}{z} {k}"},
        {"the load's lanes merged, not zeroed", MaskFault::kMerge, "vmovdqu32{k}{z} {k}"},
        {"the gather's mask ignored", MaskFault::kGatherAll, "vpgatherdd vpscatterdd"},
        {"a lane scattered to its neighbour's place", MaskFault::kScatterPlace, "vpgatherdd vpscatterdd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_mask_fault = c.fault;
        Kernel k = KernelTable()[hwselftest_stress_find("avx512f-masked")];
        k.run = MaskedImitation;
        k.supported = Always;  // the imitation runs on any processor
        hwselftest_stress_failure failures[2];
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, failures, 2);
        hwselftest_stress_options options{};
        options.seed = 13;
        options.batch = 100;
        options.repetitions = 2;
        ASSERT_EQ(RunKernel(k, 0, &options, &result), HWSELFTEST_STRESS_OK);
        // A null instruction marks the case without a fault, for which there is no failure entry
        // to look at.
        if (c.instruction == nullptr) {
            EXPECT_EQ(result.failures_total, 0u);
            continue;
        }
        EXPECT_EQ(result.failing_repetitions, 2u);
        ASSERT_GE(result.stored, 1u);
        EXPECT_EQ(failures[0].located, 1u);
        EXPECT_STREQ(failures[0].instruction, c.instruction);
    }
    g_mask_fault = MaskFault::kNone;
}

TEST(StressMemory, AvxMaskFaultsAreCaught) {
    g_lanes = 8;
    // Every step is then a masked move and the gather branch is never entered, which is why only
    // the store and merge faults are tried here.
    g_period = 1;
    for (const MaskFault fault : {MaskFault::kNone, MaskFault::kStoreAll, MaskFault::kMerge}) {
        SCOPED_TRACE(static_cast<int>(fault));
        g_mask_fault = fault;
        Kernel k = KernelTable()[hwselftest_stress_find("avx-masked")];
        k.run = MaskedImitation;
        k.supported = Always;
        hwselftest_stress_failure failures[2];
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, failures, 2);
        hwselftest_stress_options options{};
        options.seed = 14;
        options.batch = 100;
        options.repetitions = 2;
        ASSERT_EQ(RunKernel(k, 0, &options, &result), HWSELFTEST_STRESS_OK);
        if (fault == MaskFault::kNone) {
            EXPECT_EQ(result.failures_total, 0u);
            continue;
        }
        EXPECT_EQ(result.failing_repetitions, 2u);
        ASSERT_GE(result.stored, 1u);
        EXPECT_STREQ(failures[0].instruction, "vmaskmovps");
    }
    g_mask_fault = MaskFault::kNone;
    g_lanes = kLanes;
    g_period = 2;
}

TEST(StressMemory, Avx2MaskFaultsAreCaughtAtTheirInstruction) {
    // g_period stays at 2, so the masked moves alternate with the 8-lane gather and the gather
    // fault can be tried as well.
    g_lanes = 8;
    const struct {
        MaskFault fault;
        const char* instruction;
    } cases[] = {{MaskFault::kNone, nullptr},
                 {MaskFault::kStoreAll, "vpmaskmovd"},
                 {MaskFault::kMerge, "vpmaskmovd"},
                 {MaskFault::kGatherAll, "vpgatherdd"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        g_mask_fault = c.fault;
        Kernel k = KernelTable()[hwselftest_stress_find("avx2-masked")];
        k.run = MaskedImitation;
        k.supported = Always;
        hwselftest_stress_failure failures[2];
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, failures, 2);
        hwselftest_stress_options options{};
        options.seed = 15;
        options.batch = 100;
        options.repetitions = 2;
        ASSERT_EQ(RunKernel(k, 0, &options, &result), HWSELFTEST_STRESS_OK);
        if (c.instruction == nullptr) {
            EXPECT_EQ(result.failures_total, 0u);
            continue;
        }
        EXPECT_EQ(result.failing_repetitions, 2u);
        ASSERT_GE(result.stored, 1u);
        EXPECT_EQ(failures[0].located, 1u);
        EXPECT_STREQ(failures[0].instruction, c.instruction);
    }
    g_mask_fault = MaskFault::kNone;
    // The 16-lane test depends on this being restored.
    g_lanes = kLanes;
}

TEST(StressMemory, MasksIncludeEmptyAndFull) {
    std::set<unsigned> kinds;
    std::uint64_t rng = 5;
    for (int i = 0; i < 400; ++i) {
        // The second argument runs through 0 to 3, so masks from several positions are drawn and
        // not only those of the first vector.
        const unsigned m = LaneMask(static_cast<Word>(NextRandom(&rng)), static_cast<std::size_t>(i % 4));
        // Sorts the masks into empty, partial and full; all three must turn up among the 400
        // draws, whose fixed seed makes the outcome repeatable.
        kinds.insert(m == 0 ? 0u : m == 0xFFFF ? 2u : 1u);
        ASSERT_LE(m, 0xFFFFu);
    }
    EXPECT_EQ(kinds.size(), 3u);
}

}  // namespace
}  // namespace hwselftest::stress
