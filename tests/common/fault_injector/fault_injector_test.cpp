// SPDX-License-Identifier: Apache-2.0
#include "common/fault_injector/fault_injector.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/fault_injector/register_image.h"
#include "common/fault_injector/victim.h"

namespace hwselftest::test_support {
namespace {

using namespace std::chrono_literals;

// Generous limits: each loop ends as soon as its count is reached.
constexpr auto kPatience = 20s;
// At the 3000 microsecond period of the flip tests this takes about 0.3 seconds, far below
// kPatience.
constexpr std::uint64_t kMinimumFlips = 100;
constexpr std::uint64_t kMinimumHits = 300;

// Polls about once a millisecond. The predicate is tested before the clock, so a condition that
// already holds succeeds whatever the limit, and one that comes true during the last sleep still
// counts.
template <class Predicate>
bool waitFor(Predicate done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The last CPU this process may run on: where the victim is bound.
int victimCpu() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // Asks for the affinity mask and not for the number of CPUs, since the test may be confined to
    // a few: with CPUs 2 and 5 allowed the result is 5. A failed call gives -1.
    if (sched_getaffinity(0, sizeof set, &set) != 0) {
        return -1;
    }
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0; --cpu) {
        if (CPU_ISSET(cpu, &set)) {
            return cpu;
        }
    }
    return -1;
}

// Numbers bits as the flip records do, byte * 8 + bit, in ascending order: a difference in bit 5
// of byte 9 alone gives {77}. Equal values give an empty vector.
std::vector<unsigned> differingBits(const std::uint8_t* a, const std::uint8_t* b,
                                    unsigned bytes) {
    std::vector<unsigned> bits;
    for (unsigned byte = 0; byte < bytes; ++byte) {
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (((a[byte] ^ b[byte]) >> bit & 1) != 0) {
                bits.push_back(byte * 8 + bit);
            }
        }
    }
    return bits;
}

// Tells a refusal by the system, which skips the test, from other failures, which fail it. It
// relies on the tracer's error text naming the request; the messages for bad arguments do not
// contain it.
bool refused(const std::string& error) { return error.find("PTRACE_SEIZE") != std::string::npos; }

// A macro because GTEST_SKIP and FAIL return from the function they stand in; inside a helper they
// would leave only the helper and the test would run on. The call is evaluated once, and error is
// read after it, when the reason has been filled in.
#define START_OR_SKIP(call, error)                                                                 \
    do {                                                                                           \
        if (!(call)) {                                                                             \
            if (refused(error)) {                                                                  \
                GTEST_SKIP() << "ptrace is not permitted here: " << (error);                       \
            }                                                                                      \
            FAIL() << (error);                                                                     \
        }                                                                                          \
    } while (false)

// The names also become test name suffixes, where GoogleTest takes only letters, digits and
// underscores.
const char* kindName(VictimKind kind) {
    switch (kind) {
    case VictimKind::general:
        return "general";
    case VictimKind::sse:
        return "sse";
    case VictimKind::avx:
        return "avx";
    case VictimKind::avx512:
        return "avx512";
    }
    return "?";
}

}  // namespace

// Test names for ctest, not the parameters' bytes.
void PrintTo(VictimKind kind, std::ostream* out) { *out << kindName(kind); }

namespace {

class FlipTest : public ::testing::TestWithParam<VictimKind> {};

// Every flip of a held register shows at the victim's next check of it as
// that register with that bit wrong; the record's value before is the known
// one (but for earlier flips of that register that the victim, starved of
// CPU time on a loaded machine, has not checked yet) and its CPU is where
// the victim is bound.
TEST_P(FlipTest, FlipsOfHeldRegistersAreSeenAsRecorded) {
    if (!victimSupported(GetParam())) {
        GTEST_SKIP() << kindName(GetParam()) << " not run by this processor and OS";
    }
    const int cpu = victimCpu();
    Victim victim(GetParam(), 7);
    victim.start(cpu);
    const VictimShape& shape = victim.shape();

    FaultInjector injector;
    FlipOptions options;
    // Flips stay within the registers the victim holds, because the matching below compares them
    // with the victim's own checks of those registers.
    options.registers = shape.heldRegisters;
    options.periodMicroseconds = 3000;
    options.seed = 11;
    std::string error;
    START_OR_SKIP(injector.startFlips(victim.tid(), options, &error), error);
    // The outcome is kept and asserted only after the injector has stopped and the victim has
    // finished, so a timeout does not leave the test with the thread still traced.
    const bool enough = waitFor([&] { return injector.progress().flips >= kMinimumFlips; },
                                kPatience);
    const InjectionResult result = injector.stop();
    // A pass after the last flip has checked every register.
    const std::uint64_t passes = victim.passes();
    // The count may have been read in the middle of a pass that had already checked the flipped
    // register. Waiting for more than two further passes, from 10 to 13 for example, makes sure
    // that a whole one lies after the stop.
    ASSERT_TRUE(waitFor([&] { return victim.passes() > passes + 2; }, kPatience));
    victim.finish();

    ASSERT_TRUE(enough) << result.flipCount << " flips";
    ASSERT_EQ(result.error, "");
    EXPECT_FALSE(result.victimExited);
    EXPECT_TRUE(result.debugRegistersCleared);
    // Holds only while the flips fit into recordCapacity. The default of 4096 is far more than the
    // hundred or so made here.
    ASSERT_EQ(result.flips.size(), result.flipCount);
    EXPECT_GE(result.stops, result.flipCount);
    for (std::size_t n = 0; n < result.flips.size(); ++n) {
        const FlipRecord& flip = result.flips[n];
        // Asserted rather than expected, because the register's index is used below to look up the
        // known value.
        ASSERT_NE(std::find(shape.heldRegisters.begin(), shape.heldRegisters.end(), flip.reg),
                  shape.heldRegisters.end());
        ASSERT_LT(flip.bit, shape.bytes * 8);
        EXPECT_EQ(flip.cpu, cpu);
        // Suppose flip 0 hits bit 5 of a register and flip 1 hits bit 9 of it before the victim
        // has checked. The value before flip 1 then shows bit 5 wrong, which is accepted because
        // record 0 explains it. A wrong bit without such an earlier record fails.
        for (const unsigned bit :
             differingBits(flip.before, victim.known(flip.reg.index), shape.bytes)) {
            bool earlier = false;
            for (std::size_t m = 0; m < n && !earlier; ++m) {
                earlier = result.flips[m].reg == flip.reg && result.flips[m].bit == bit;
            }
            EXPECT_TRUE(earlier) << registerName(flip.reg) << " bit " << bit
                                 << " wrong before flip " << n;
        }
    }

    // Each wrong bit seen uses up one flip of the same register and bit.
    std::vector<bool> used(result.flips.size(), false);
    // Compared in whole numbers at the end, as seen * 10 against flipCount * 9: of 100 flips at
    // least 90 must have been seen.
    std::size_t seen = 0;
    // Several flips may hit one register between two checks, so one observation can show several
    // wrong bits, and each has to find a flip of its own.
    for (const Observation& observation : victim.observations()) {
        const std::vector<unsigned> bits =
            differingBits(observation.value, victim.known(observation.reg), shape.bytes);
        EXPECT_FALSE(bits.empty()) << "register " << observation.reg;
        for (const unsigned bit : bits) {
            bool matched = false;
            for (std::size_t i = 0; i < result.flips.size() && !matched; ++i) {
                if (!used[i] && result.flips[i].reg.index == observation.reg &&
                    result.flips[i].bit == bit) {
                    used[i] = true;
                    matched = true;
                }
            }
            EXPECT_TRUE(matched) << "register " << observation.reg << " bit " << bit;
            seen += matched ? 1 : 0;
        }
    }
    // A flip is lost only when the same bit flips twice before a check.
    EXPECT_GE(seen * 10, result.flipCount * 9)
        << seen << " of " << result.flipCount << " flips seen";
    std::printf("%s: %zu of %llu flips seen on CPU %d\n", kindName(GetParam()), seen,
                static_cast<unsigned long long>(result.flipCount), cpu);
}

// The same stops, the registers read and written back unchanged: clean.
TEST_P(FlipTest, StopsWithoutFlipsLeaveTheVictimClean) {
    if (!victimSupported(GetParam())) {
        GTEST_SKIP() << kindName(GetParam()) << " not run by this processor and OS";
    }
    Victim victim(GetParam(), 9);
    victim.start(victimCpu());
    FaultInjector injector;
    FlipOptions options;
    options.registers = victim.shape().heldRegisters;
    options.periodMicroseconds = 3000;
    options.flip = false;
    std::string error;
    START_OR_SKIP(injector.startFlips(victim.tid(), options, &error), error);
    // Waits for stops, since the flip count stays 0 with flipping off and waiting for it would use
    // up the whole limit.
    const bool enough = waitFor([&] { return injector.progress().stops >= kMinimumFlips; },
                                kPatience);
    const InjectionResult result = injector.stop();
    const std::uint64_t passes = victim.passes();
    // Lets whole passes run after the stop, so that the last write-back has been checked as well
    // before observed() is read.
    ASSERT_TRUE(waitFor([&] { return victim.passes() > passes + 2; }, kPatience));
    victim.finish();

    ASSERT_TRUE(enough) << result.stops << " stops";
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.flipCount, 0U);
    EXPECT_TRUE(result.flips.empty());
    EXPECT_EQ(victim.observed(), 0U);
}

// The lambda gives readable names, such as
// Kinds/FlipTest.StopsWithoutFlipsLeaveTheVictimClean/sse, in place of running numbers.
INSTANTIATE_TEST_SUITE_P(Kinds, FlipTest,
                         ::testing::Values(VictimKind::general, VictimKind::sse, VictimKind::avx,
                                           VictimKind::avx512),
                         [](const auto& info) { return std::string(kindName(info.param)); });

struct BreakpointCase {
    const char* name;
    VictimKind kind;
    // Selects address and destination together: maskProbe with maskRegister, or probe with the
    // scratch register.
    bool onMask;   // after the mask instruction; else after the copy
    // Must lie below the destination's width or startBreakpoint refuses it. With onMask it must
    // also be a bit of the compare's mask, because the expected mask is fullMask with this bit
    // toggled.
    unsigned bit;  // of the destination
};

void PrintTo(const BreakpointCase& c, std::ostream* out) { *out << c.name; }

class BreakpointTest : public ::testing::TestWithParam<BreakpointCase> {};

// A breakpoint after one instruction corrupts its result on every execution
// while armed: one hit per pass, each seen by the check, and none once the
// injector has stopped.
TEST_P(BreakpointTest, CorruptsEveryExecutionWhileArmed) {
    const BreakpointCase& c = GetParam();
    if (!victimSupported(c.kind)) {
        GTEST_SKIP() << kindName(c.kind) << " not run by this processor and OS";
    }
    Victim victim(c.kind, 5);
    victim.start(victimCpu());
    const VictimShape& shape = victim.shape();
    ASSERT_TRUE(waitFor([&] { return victim.passes() > 1000; }, kPatience));

    BreakpointOptions options;
    // Address and destination have to match: each probe goes with the register whose value the
    // instruction before it has just produced.
    options.address = c.onMask ? shape.maskProbe : shape.probe;
    options.destination = c.onMask ? shape.maskRegister
                                   : Register{shape.file, static_cast<std::uint8_t>(shape.scratch)};
    options.bit = c.bit;
    FaultInjector injector;
    std::string error;
    // Pass counts bracket the hits. This one and end are read outside the armed time, so the hits
    // cannot exceed their difference; armed and disarming are read inside it, so the hits cannot
    // fall short of theirs by more than one.
    const std::uint64_t before = victim.passes();
    START_OR_SKIP(injector.startBreakpoint(victim.tid(), options, &error), error);
    const std::uint64_t armed = victim.passes();
    const auto armedAt = std::chrono::steady_clock::now();
    const bool enough = waitFor([&] { return injector.progress().hits >= kMinimumHits; },
                                kPatience);
    const std::uint64_t disarming = victim.passes();
    const auto armedFor = std::chrono::steady_clock::now() - armedAt;
    const InjectionResult result = injector.stop();
    // Disarmed, the loop runs at full speed again and sees nothing more.
    const std::uint64_t after = victim.passes();
    // A breakpoint left armed would be hit during these passes and end the process with SIGTRAP,
    // as no tracer is there any more to take it.
    ASSERT_TRUE(waitFor([&] { return victim.passes() > after + 100000; }, kPatience));
    victim.finish();
    const std::uint64_t end = victim.passes();

    ASSERT_TRUE(enough) << result.hits << " hits";
    ASSERT_EQ(result.error, "");
    EXPECT_TRUE(result.debugRegistersCleared);
    EXPECT_LE(result.hits, end - before);
    // The one extra allows for the pass under way when the breakpoint was armed: it may have been
    // past the probe already, so that 301 passes go with 300 hits.
    EXPECT_GE(result.hits + 1, disarming - armed);
    const std::vector<Observation> seen = victim.observations();
    // Fewer observations than hits would mean that a corruption went unnoticed, more that a result
    // was wrong without a hit.
    ASSERT_EQ(seen.size(), result.hits);
    const unsigned check = c.onMask ? shape.maskCheck : shape.probeCheck;
    // The compare's mask has one bit per byte (per dword for zmm).
    const unsigned lane = c.kind == VictimKind::avx512 ? 32 : 8;
    // The expected mask differs from fullMask in one bit. A flipped mask bit is that bit itself; a
    // flipped data bit spoils the lane it lies in. Bit 77 of an xmm register is in byte 77 / 8 =
    // 9, and bit 450 of a zmm register in dword 450 / 32 = 14.
    const std::uint32_t mask = c.onMask ? shape.fullMask ^ (1U << c.bit)
                                        : shape.fullMask ^ (1U << (c.bit / lane));
    // With the mask corrupted the compared data is still right, so the recorded value shows no
    // wrong bit and only the mask gives the fault away.
    const std::vector<unsigned> bits =
        c.onMask ? std::vector<unsigned>{} : std::vector<unsigned>{c.bit};
    for (const Observation& observation : seen) {
        ASSERT_EQ(observation.reg, check);
        ASSERT_EQ(observation.mask, mask);
        ASSERT_EQ(differingBits(observation.value, victim.known(check), shape.bytes), bits);
    }
    // The hits were asserted above to have reached kMinimumHits, so the division is never by zero.
    std::printf("%s: %llu hits in %llu passes armed, %.1f us a hit\n", c.name,
                static_cast<unsigned long long>(result.hits),
                static_cast<unsigned long long>(disarming - armed),
                std::chrono::duration<double, std::micro>(armedFor).count() /
                    static_cast<double>(result.hits));
}

// The bits reach different parts of the registers: 200 is in the upper half of a ymm register (128
// to 255), 450 in the top quarter of a zmm register (384 to 511). Bit 9 of k1 is below 16, the
// number of dwords a zmm compare covers.
INSTANTIATE_TEST_SUITE_P(
    Destinations, BreakpointTest,
    ::testing::Values(BreakpointCase{"xmm_copy", VictimKind::sse, false, 77},
                      BreakpointCase{"sse_mask_in_eax", VictimKind::sse, true, 20},
                      BreakpointCase{"ymm_copy_upper_half", VictimKind::avx, false, 200},
                      BreakpointCase{"avx_mask_in_eax", VictimKind::avx, true, 31},
                      BreakpointCase{"zmm_copy_upper_quarter", VictimKind::avx512, false, 450},
                      BreakpointCase{"avx512_mask_in_k1", VictimKind::avx512, true, 9}),
    [](const auto& info) { return std::string(info.param.name); });

// A thread that ends under the injector ends the injection, reported as such.
TEST(FaultInjectorTest, AVictimThatExitsEndsTheInjection) {
    std::atomic<bool> leave{false};
    std::atomic<pid_t> tid{0};
    std::thread thread([&] {
        tid.store(currentThreadId());
        while (!leave.load()) {
        }
    });
    // The id is known only inside the thread. 0 is no thread's id, so it can stand for "not stored
    // yet".
    while (tid.load() == 0) {
        std::this_thread::yield();
    }
    FaultInjector injector;
    FlipOptions options;
    // Any register serves here, since nothing is flipped.
    options.registers = {{RegisterFile::xmm, 0}};
    options.periodMicroseconds = 1000;
    options.flip = false;
    std::string error;
    const bool started = injector.startFlips(tid.load(), options, &error);
    const bool stopped =
        started && waitFor([&] { return injector.progress().stops >= 5; }, kPatience);
    // The thread is released and joined before anything can skip or fail: destroying a std::thread
    // that is still joinable terminates the process. That is why the result of the start is only
    // looked at afterwards.
    leave.store(true);
    thread.join();
    if (!started) {
        START_OR_SKIP(started, error);
    }
    ASSERT_TRUE(stopped);
    // The tracer notices the exit by itself.
    ASSERT_TRUE(waitFor(
        [&] {
            // The exit counts as noticed once the stops stand still for 20 milliseconds, twenty
            // times the period set above.
            const std::uint64_t stops = injector.progress().stops;
            std::this_thread::sleep_for(20ms);
            return injector.progress().stops == stops;
        },
        kPatience));
    // Needed even if the tracer has ended by itself: the child still has to be reaped and its
    // report copied from the shared block.
    const InjectionResult result = injector.stop();
    EXPECT_TRUE(result.victimExited);
    EXPECT_EQ(result.error, "");
}

// A thread has one tracer: a second injector on it is refused, and the first
// goes on.
TEST(FaultInjectorTest, ASecondInjectorOnTheSameThreadIsRefused) {
    Victim victim(VictimKind::sse, 3);
    if (!victimSupported(VictimKind::sse)) {
        GTEST_SKIP() << "no SSE2";
    }
    victim.start(victimCpu());
    FaultInjector first;
    FlipOptions options;
    options.registers = {{RegisterFile::xmm, 0}};
    options.periodMicroseconds = 1000;
    options.flip = false;
    std::string error;
    START_OR_SKIP(first.startFlips(victim.tid(), options, &error), error);
    FaultInjector second;
    std::string secondError;
    EXPECT_FALSE(second.startFlips(victim.tid(), options, &secondError));
    EXPECT_NE(secondError, "");
    EXPECT_FALSE(second.running());
    // Read after the refusal, so that the rise shows the first injector still at work and not
    // merely that it had worked before.
    const std::uint64_t stops = first.progress().stops;
    EXPECT_TRUE(waitFor([&] { return first.progress().stops > stops + 5; }, kPatience));
    const InjectionResult result = first.stop();
    victim.finish();
    EXPECT_EQ(result.error, "");
}

// Atomic because the handler adds to it on the victim's thread while the test polls it from its
// own.
std::atomic<int> gHandled{0};
void countSignal(int) { gHandled.fetch_add(1); }

// Signals sent to the victim while it is traced reach its handler, once
// each, and leave its registers as they were.
TEST(FaultInjectorTest, SignalsToTheVictimArePassedOn) {
    struct sigaction action{};
    struct sigaction previous{};
    action.sa_handler = countSignal;
    sigemptyset(&action.sa_mask);
    // Installed before any signal is sent, since the default action of SIGUSR2 would end the whole
    // test process.
    ASSERT_EQ(sigaction(SIGUSR2, &action, &previous), 0);
    gHandled.store(0);
    Victim victim(VictimKind::general, 13);
    victim.start(victimCpu());
    FaultInjector injector;
    FlipOptions options;
    options.registers = victim.shape().heldRegisters;
    options.periodMicroseconds = 1000;
    options.flip = false;
    std::string error;
    const bool started = injector.startFlips(victim.tid(), options, &error);
    constexpr int kSignals = 5;
    // One signal at a time, each waited for: standard signals do not queue, so a second SIGUSR2
    // sent while the first is pending would merge with it and the count would end below five.
    for (int i = 0; started && i < kSignals; ++i) {
        const int before = gHandled.load();
        // Aimed at the thread, because a signal sent to the process could be handled by another of
        // its threads.
        ASSERT_EQ(tgkill(getpid(), victim.tid(), SIGUSR2), 0);
        ASSERT_TRUE(waitFor([&] { return gHandled.load() > before; }, kPatience));
    }
    // Also reached when the start failed; the result is then empty.
    const InjectionResult result = injector.stop();
    const std::uint64_t passes = victim.passes();
    ASSERT_TRUE(waitFor([&] { return victim.passes() > passes + 2; }, kPatience));
    victim.finish();
    sigaction(SIGUSR2, &previous, nullptr);
    // Only checked now, so that a skip leaves neither the victim running nor countSignal installed
    // for the tests that follow.
    START_OR_SKIP(started, error);
    EXPECT_EQ(result.error, "");
    EXPECT_EQ(result.signalsPassed, static_cast<std::uint64_t>(kSignals));
    EXPECT_EQ(gHandled.load(), kSignals);
    EXPECT_EQ(victim.observed(), 0U);
}

// What start refuses before any process is forked.
TEST(FaultInjectorTest, RefusesRegistersAndBreakpointsItCannotReach) {
    struct Case {
        const char* name;
        std::vector<Register> registers;
        unsigned period;
    };
    // The index cases sit one past the last register, which depends on the pointer width: xmm16 in
    // 64-bit code, xmm8 in 32-bit code. Where AVX-512 is missing, the zmm and k8 cases are refused
    // for that reason instead, and the test accepts either.
    const std::vector<Case> flipCases = {
        {"no register", {}, 1000},
        {"no period", {{RegisterFile::xmm, 0}}, 0},
        {"xmm past the last", {{RegisterFile::xmm, sizeof(void*) == 8 ? 16 : 8}}, 1000},
        {"zmm past the last", {{RegisterFile::zmm, sizeof(void*) == 8 ? 32 : 8}}, 1000},
        {"k8", {{RegisterFile::opmask, 8}}, 1000},
        {"general past the last", {{RegisterFile::general, sizeof(void*) == 8 ? 16 : 8}}, 1000},
    };
    for (const Case& c : flipCases) {
        FaultInjector injector;
        FlipOptions options;
        options.registers = c.registers;
        options.periodMicroseconds = c.period;
        std::string error;
        EXPECT_FALSE(injector.startFlips(currentThreadId(), options, &error)) << c.name;
        EXPECT_NE(error, "") << c.name;
        EXPECT_FALSE(injector.running()) << c.name;
    }
    FaultInjector injector;
    std::string error;
    // Here only the address is wrong. The next call has an address but asks for bit 128, one past
    // the last of an xmm register.
    EXPECT_FALSE(injector.startBreakpoint(currentThreadId(),
                                          {0, {RegisterFile::general, 0}, 0}, &error));
    EXPECT_FALSE(injector.startBreakpoint(
        currentThreadId(), {0x1000, {RegisterFile::xmm, 0}, 128}, &error));
    EXPECT_FALSE(injector.running());
}

TEST(FaultInjectorTest, ThreadCpuIsWhereTheThreadIsBound) {
    const int cpu = victimCpu();
    // Differs from the -1 of an unknown CPU, so a thread that never stored its answer can be told
    // apart.
    std::atomic<int> seen{-2};
    std::thread thread([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        // A failure here returns from the lambda only; seen then keeps -2 and the comparison after
        // the join fails too.
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        sched_yield();
        seen.store(threadCpu(currentThreadId()));
    });
    thread.join();
    EXPECT_EQ(seen.load(), cpu);
    // Linux thread ids do not go beyond 4194304, so this one names no thread.
    EXPECT_EQ(threadCpu(0x7ffffff0), -1);
}

// Where a flip lands in an XSTATE image of the standard form (the component
// offsets of the processors that have them all: AVX 576, opmask 1088,
// ZMM_Hi256 1152, Hi16_ZMM 1664), and that the flip marks its component
// present: a component left out of XSTATE_BV would be written back as zeros.
TEST(RegisterImageTest, AFlipLandsOnItsByteAndMarksItsComponent) {
    injector::ImageLayout layout;
    layout.xsave = true;
    // Bit n enables component n, the same number that indexes offset: 0xe7 has bits 0, 1, 2, 5, 6
    // and 7 set.
    layout.enabled = 0xe7;  // x87, SSE, AVX, opmask, ZMM_Hi256, Hi16_ZMM
    layout.offset[2] = 576;
    layout.offset[5] = 1088;
    layout.offset[6] = 1152;
    layout.offset[7] = 1664;
    struct Case {
        Register reg;
        unsigned bit;
        std::size_t byte;
        unsigned component;
    };
    // Expected bytes are base + index * size + byte within the part. The xmm registers take 16
    // bytes each from 160, and so do the upper ymm halves from 576: bit 200 of zmm1 is past the
    // first 128, so it lands at 576 + 16 + (200 - 128) / 8 = 601. Bits from 256 up take 32 bytes a
    // register from 1152, so zmm3 starts at 1248.
    std::vector<Case> cases = {
        {{RegisterFile::xmm, 0}, 0, 160, 1},
        {{RegisterFile::xmm, 3}, 127, 160 + 48 + 15, 1},
        {{RegisterFile::ymm, 3}, 100, 160 + 48 + 12, 1},
        {{RegisterFile::ymm, 3}, 128, 576 + 48, 2},
        {{RegisterFile::ymm, 7}, 255, 576 + 112 + 15, 2},
        {{RegisterFile::zmm, 1}, 200, 576 + 16 + 9, 2},
        {{RegisterFile::zmm, 3}, 256, 1152 + 96, 6},
        {{RegisterFile::zmm, 7}, 511, 1152 + 224 + 31, 6},
        {{RegisterFile::opmask, 2}, 9, 1088 + 16 + 1, 5},
    };
    if (sizeof(void*) == 8) {
        // Only 64-bit code has these registers. zmm16 to zmm31 are stored whole, 64 bytes each, so
        // zmm17 is the second entry, at 1664 + 64.
        cases.push_back({{RegisterFile::xmm, 15}, 8, 160 + 240 + 1, 1});
        cases.push_back({{RegisterFile::zmm, 17}, 0, 1664 + 64, 7});
        cases.push_back({{RegisterFile::zmm, 31}, 511, 1664 + 15 * 64 + 63, 7});
    }
    for (const Case& c : cases) {
        std::vector<std::uint8_t> image(4096, 0);
        // A non-zero byte lets the checks tell the old value apart from the zeros all around it.
        image[c.byte] = 0x5a;
        std::uint8_t before[64];
        ASSERT_TRUE(injector::flipImageBit(image.data(), layout, c.reg, c.bit, before))
            << registerName(c.reg);
        EXPECT_EQ(image[c.byte], 0x5a ^ (1U << (c.bit % 8))) << registerName(c.reg) << " " << c.bit;
        EXPECT_EQ(before[c.bit / 8], 0x5a) << registerName(c.reg) << " " << c.bit;
        image[c.byte] = 0x5a;
        // The XSAVE header follows the 512-byte legacy area and begins with XSTATE_BV. Components
        // 1 to 7 fit in its first byte, so component 5 shows as 0x20.
        EXPECT_EQ(image[512], 1U << c.component) << registerName(c.reg) << " " << c.bit;
        image[512] = 0;
        // With the header byte cleared, the marked byte is the only one of 4096 that may differ
        // from zero. Any other byte the flip had changed would lower the count.
        EXPECT_EQ(std::count(image.begin(), image.end(), 0), 4095) << registerName(c.reg);
    }
    // Without XSAVE only the FXSAVE image's xmm registers, and no header.
    injector::ImageLayout fxsave;
    // Exactly as long as the legacy area, so there is no room for a header that could be marked.
    std::vector<std::uint8_t> image(512, 0);
    std::uint8_t before[64];
    EXPECT_TRUE(injector::flipImageBit(image.data(), fxsave, {RegisterFile::xmm, 2}, 9, before));
    // Bit 9 is bit 1 of the register's second byte, which turns 0 into 2. xmm2 starts at 160 + 2 *
    // 16.
    EXPECT_EQ(image[160 + 32 + 1], 2);
    EXPECT_EQ(std::count(image.begin(), image.end(), 0), 511);
    EXPECT_FALSE(injector::flipImageBit(image.data(), fxsave, {RegisterFile::ymm, 2}, 200, before));
    // Bit 128 is one past the end of an xmm register and is refused even though the layout itself
    // has the register.
    EXPECT_FALSE(injector::flipImageBit(image.data(), layout, {RegisterFile::xmm, 2}, 128, before));
}

}  // namespace
}  // namespace hwselftest::test_support
