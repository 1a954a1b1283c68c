// SPDX-License-Identifier: Apache-2.0
// MemCheck and GetInstance called from several threads at once. MemCheck
// calls queue on a process-wide lock, since every one of them works on the
// one shared instance and its single buffer. The random step draws from the
// fast source of the tests: eight checks one after another would otherwise
// take eight times what the device costs for one.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fast_random_source.h"
#include "common/random_source_scope.h"
#include "common/report_text.h"
#include "frame_methods.h"
#include "hwselftest.h"

namespace hwselftest::testing {
namespace {

using HardwareDetect::CMemFaultDetect;

const test_support::RandomSourceScope kFast(test_support::kFastRandomSource);

// Holds every thread until all have started, so that the calls overlap.
class StartLine {
public:
    explicit StartLine(int threads) : waiting_(threads) {}
    void ArriveAndWait() {
        waiting_.fetch_sub(1);
        while (waiting_.load() > 0) std::this_thread::yield();
    }

private:
    std::atomic<int> waiting_;
};

TEST(MemCheckConcurrency, EightThreadsAllGetThePassingReport) {
    constexpr int kThreads = 8;
    ReportItems items;
    for (const char* name : kMemCheckItems) items.emplace_back(name, true);
    const std::string passing = MemReportText(true, 0, items);

    std::vector<std::string> reports(kThreads);
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.ArriveAndWait();
            reports[t] = MemCheck();
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(reports[t], passing) << "thread " << t;
}

// The threads make the process's first GetInstance calls together; then each
// in turn runs a test on the object it got, as a host that shares the
// instance must (one run at a time). Every run must pass on it.
TEST(MemCheckConcurrency, ConcurrentFirstCallsGiveAWorkingInstance) {
    constexpr int kThreads = 16;
    std::vector<unsigned long> codes(kThreads, 0xFFFFFFFFu);
    std::vector<std::string> messages(kThreads);
    std::mutex oneRunAtATime;
    StartLine start(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.ArriveAndWait();
            CMemFaultDetect* detect = CMemFaultDetect::GetInstance();
            std::lock_guard<std::mutex> lock(oneRunAtATime);
            int runFlag = 1;
            codes[t] = detect->CheckBoard(messages[t], runFlag);
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(codes[t], 0u) << "thread " << t;
        EXPECT_EQ(messages[t], "{MEMORY_MSG_SUCCESS}") << "thread " << t;
    }
}

}  // namespace
}  // namespace hwselftest::testing
