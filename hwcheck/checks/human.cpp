// SPDX-License-Identifier: Apache-2.0
// The format for people: a line per check and per test, in colour on a
// terminal; a soak shows the details of the runs that did not pass only.
#include "hwcheck/checks/formats.h"

#include <chrono>
#include <optional>
#include <set>
#include <span>

#include "hwcheck/checks/messages.h"
#include "hwcheck/system/cancel.h"

namespace hwcheck {
namespace {

using Clock = std::chrono::steady_clock;

// A check class that is neither of the two known ones is shown under its own name.
std::string CheckTitle(const Report& report) {
    if (IsCpuCheck(report)) return "CPU check";
    if (report.checkClass == "MemCheck") return "Memory check";
    return report.checkClass;
}

// Falls back to the raw key when there is no sentence for it, so the reader still sees which item
// or token was meant.
std::string Sentence(std::optional<std::string_view> sentence, const std::string& key) {
    if (sentence) return std::string(*sentence);
    return key + " (this hwcheck has no description for it)";
}

// The reason a test did not run, in the words of hwcheck rather than of a
// token: the SSSE3 token names a failure as well as a missing extension.
std::string NotRunSentence(const TestEntry& test) {
    return "Not run: the processor does not report " + std::string(test.extension) + ".";
}

// Used within a whole CPU check, where the extension was passed over; NotRunSentence is for a test
// that was started by itself.
std::string SkippedSentence(const TestEntry& test) {
    return "Not run: the processor does not report " + std::string(test.extension) +
           ", so the CPU check skipped it.";
}

// The position of a test in the catalogue, found by pointer subtraction, so test must point into
// the AllTests() table and not at a copy. Null sorts behind every test.
std::size_t CheckOrder(const TestEntry* test) {
    std::span<const TestEntry> all = AllTests();
    return test ? static_cast<std::size_t>(test - all.data()) : all.size();
}

// In a soak, the lines of a run collect in runText_ until EndRun knows the verdict and either
// prints or drops them; otherwise they are written as they come. A soak therefore needs BeginRun
// before and EndRun after the results of each run.
class HumanOutput final : public StreamOutput {
public:
    using StreamOutput::StreamOutput;

    void BeginRun(unsigned long) override {
        runText_.clear();
        group_.reset();
        runStart_ = Clock::now();
    }

    void Check(const CheckResult& result) override {
        const Report& r = result.report;
        std::string title = CheckTitle(r);
        if (result.cpu) title += " on CPU " + std::to_string(*result.cpu);
        // A buffer that could not be allocated says nothing about the hardware, so it is shown as
        // an error in yellow and not as a failure in red.
        const bool notTested = r.errorCode == kBufferNotAllocated;
        std::string verdict = r.checkResult ? Paint("passed", kGreen)
                              : notTested
                                  ? Paint("NOT TESTED", kYellow) + ": no memory for the buffer, " +
                                        CodeText(r.errorCode)
                                  : Paint("FAILED", kRed) + " with " + CodeText(r.errorCode);
        std::size_t items = r.items.size();
        // The memory check's buffer is small enough for the processor's
        // cache: a pass says nothing about the RAM behind it, and a reader
        // must not take it so.
        const char* covered = r.checkClass == "MemCheck"
                                  ? "; 2 MiB, which sit in the processor's cache: 'hwcheck ram' "
                                    "tests the RAM"
                                  : "";
        Emit(title + ": " + verdict +
             Printf("  (%zu %s, %.2f s%s)\n", items, items == 1 ? "test" : "tests",
                    result.seconds, covered));
        // When extensions were skipped, their own lines below already explain why nothing ran.
        if (items == 0 && result.unsupported.empty())
            Emit("  (no test ran: the processor reports none of the extensions)\n");
        // The skipped extensions stand where the check would have had them.
        auto skipped = result.unsupported.begin();
        // Prints the skipped extensions that come before the given catalogue position. The
        // iterator is captured by reference and moves on between calls, so each is printed once;
        // this needs result.unsupported to be in catalogue order. If SSE4.1 (position 4) was
        // skipped and SSE4.2 (position 5) ran, skipUpTo(5) puts the SSE4.1 line first.
        auto skipUpTo = [&](std::size_t order) {
            for (; skipped != result.unsupported.end() && CheckOrder(*skipped) < order; ++skipped)
                Emit(Line(kUnsupported, "-", std::string((*skipped)->name),
                          SkippedSentence(**skipped)));
        };
        for (std::size_t i = 0; i < items; ++i) {
            const ReportItem& item = r.items[i];
            const TestEntry* test = FindTestByItem(item.name);
            // An item that no test claims has no position, so it prints without moving the skipped
            // ones along.
            if (test) skipUpTo(CheckOrder(test));
            const Status status = item.passed ? kPass : notTested ? kError : kFail;
            Emit(Line(status, CodeText(ItemCode(r, i)), ItemLabel(item.name),
                      Sentence(ItemSentence(item.name), item.name)));
        }
        // Prints the skipped extensions that come after the last item, or all of them when no item
        // ran.
        skipUpTo(AllTests().size());
    }

    void Test(const TestResult& result) override {
        if (options_.perCpu && result.cpu != group_) {
            group_ = result.cpu;
            Emit(result.cpu ? "On CPU " + std::to_string(*result.cpu) + ":\n"
                            : std::string("Memory tests:\n"));
        }
        // Handled before the code is looked at, so that a missing extension is not shown as a
        // failure.
        if (result.unsupported) {
            Emit(Line(kUnsupported, CodeText(result.code), std::string(result.test->name),
                      NotRunSentence(*result.test)));
            return;
        }
        // Held as a string_view so that the comparison with "error" below compares text and not
        // addresses.
        const std::string_view status = StatusName(result);
        // Cancellation is tested first: the code of an interrupted test must not turn into a pass
        // or a failure.
        Emit(Line(result.cancelled   ? kCancelled
                  : result.code == 0 ? kPass
                  : status == "error" ? kError
                                     : kFail,
                  CodeText(result.code), std::string(result.test->name),
                  Sentence(TokenSentence(result.token), result.token)));
    }

    void NotPinned(int cpu, const std::string& reason) override {
        // Said once, also in a soak whose passing runs are not shown.
        if (!notPinned_.insert(cpu).second) return;
        // Goes straight to Write, because Emit would hold it back in a soak and drop it if the run
        // passed.
        Write(Paint("NOT TESTED", kRed) + ": " + reason + "\n");
    }

    void EndRun(unsigned long run, bool passed, bool cancelled) override {
        if (!options_.soak) return;
        // A plannedRuns of zero means no fixed number, giving "Run 3" instead of "Run 3 of 10".
        std::string name = options_.plannedRuns
                               ? Printf("Run %lu of %lu", run, options_.plannedRuns)
                               : Printf("Run %lu", run);
        double seconds = std::chrono::duration<double>(Clock::now() - runStart_).count();
        std::string verdict = cancelled ? Paint("cancelled", kYellow)
                              : passed  ? Paint("passed", kGreen)
                                        : Paint("FAILED", kRed);
        // A soak shows the details of the runs that did not pass only.
        std::string text = name + ": " + verdict + Printf(" (%.2f s)\n", seconds);
        // A cancelled run shows its details even when passed is true, since it may have stopped
        // partway.
        if (!passed || cancelled) text += runText_;
        Write(text);
        runText_.clear();
    }

    // Collects the closing text first and writes it in one piece. Outside a soak, a run that was
    // not cancelled adds nothing.
    void Finish(const Summary& summary) override {
        std::string text;
        if (options_.soak) {
            text += Printf("%lu of %lu %s passed in %.1f s", summary.passed, summary.runs,
                           summary.runs == 1 ? "run" : "runs", summary.seconds);
            if (summary.stoppedAtFailure)
                text += "; stopped at the first failed run (--keep-going runs on)";
            text += ".\n";
        }
        if (summary.cancelled)
            text += Paint(std::string("Cancelled by ") + CancelCause(), kYellow) + ".\n";
        if (!text.empty()) Write(text);
    }

private:
    // The values are the ANSI foreground colour codes, which Paint puts into the escape sequence
    // as they are.
    enum Colour { kGreen = 32, kRed = 31, kYellow = 33, kCyan = 36 };
    // Indexes kWords and kColours in Line, so all three must keep the same order.
    enum Status { kPass, kFail, kCancelled, kUnsupported, kError };

    std::string Paint(const std::string& text, Colour colour) const {
        if (!options_.colour) return text;
        // Green text becomes ESC[32m, the text, then ESC[0m, which resets the terminal so that the
        // colour does not run on.
        return "\033[" + std::to_string(colour) + "m" + text + "\033[0m";
    }

    std::string Line(Status status, const std::string& code, const std::string& label,
                     const std::string& sentence) const {
        static const char* const kWords[] = {"pass", "FAIL", "cancelled", "n/a", "error"};
        static const Colour kColours[] = {kGreen, kRed, kYellow, kCyan, kYellow};
        std::string word = kWords[status];
        // The padding is worked out from the bare word, because printf would count the invisible
        // escape sequences as width. "cancelled" has nine letters and gets one space; a word
        // longer than ten would make the unsigned subtraction wrap round.
        return "  " + Paint(word, kColours[status]) + std::string(10 - word.size(), ' ') +
               Printf("%-15s %-13s ", code.c_str(), label.c_str()) + sentence + "\n";
    }

    void Emit(const std::string& text) {
        if (options_.soak)
            runText_ += text;
        else
            Write(text);
    }

    std::string runText_;
    std::optional<std::optional<int>> group_;
    // Kept across runs, unlike runText_, so that a CPU is reported once in the whole soak.
    std::set<int> notPinned_;
    // A steady clock, so setting the system time during a run does not distort its duration.
    Clock::time_point runStart_ = Clock::now();
};

}  // namespace

std::unique_ptr<Output> MakeHumanOutput(const OutputOptions& options, std::FILE* out,
                                        Progress* progress) {
    return std::make_unique<HumanOutput>(options, out, progress);
}

}  // namespace hwcheck
