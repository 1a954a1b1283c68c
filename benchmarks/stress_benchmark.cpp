// SPDX-License-Identifier: Apache-2.0
// The stress kernels' speed and duty cycle on one thread: each supported
// kernel runs for a while (default 1 s) in calls with automatic repetitions,
// as a host runs it; printed per kernel are element operations per second,
// the duty cycle (time in the repetitions, of the calls' time: the batch's
// making and reference in the denominator) and the calls' share of the wall
// time. A group kernel runs as a group of four threads (fewer on a smaller
// machine) on one block, its figures those of one member: per core.
// Usage: hwselftest_stress_benchmark [SECONDS [BATCH]]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "hwselftest_stress.h"

namespace {

// One call of every member of a group of `members` on one block; member
// 0's result added to `result`. False when a call did not end OK.
bool GroupCall(int k, unsigned members, unsigned batch, std::uint64_t seed,
               hwselftest_stress_result& result) {
    const std::size_t bytes = hwselftest_stress_group_bytes(k, members, batch);
    void* block = ::operator new(bytes, std::align_val_t{64});
    std::memset(block, 0, bytes);
    std::vector<hwselftest_stress_result> results(members);
    std::vector<int> status(members);
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < members; ++i)
        threads.emplace_back([&, i] {
            hwselftest_stress_options options{};
            options.seed = seed;
            options.batch = batch;
            hwselftest_stress_group group{block, bytes, members, i};
            hwselftest_stress_result_init(&results[i], nullptr, 0);
            status[i] = hwselftest_stress_run_group(k, &options, &group, &results[i]);
        });
    for (std::thread& t : threads) t.join();
    ::operator delete(block, std::align_val_t{64});
    result.operations += results[0].operations;
    result.kernel_ns += results[0].kernel_ns;
    result.reference_ns += results[0].reference_ns;
    for (unsigned i = 0; i < members; ++i) result.failures_total += results[i].failures_total;
    return std::all_of(status.begin(), status.end(), [](int s) { return s == HWSELFTEST_STRESS_OK; });
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
    const unsigned batch = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 0;
    const unsigned members = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
    std::printf("%-14s %14s %8s %10s %8s\n", "kernel", "operations/s", "duty", "calls", "failures");
    for (int k = 0; k < hwselftest_stress_kernels(); ++k) {
        if (!hwselftest_stress_supported(k)) {
            std::printf("%-14s %14s\n", hwselftest_stress_name(k), "unsupported");
            continue;
        }
        hwselftest_stress_result result;
        hwselftest_stress_result_init(&result, nullptr, 0);
        const auto start = std::chrono::steady_clock::now();
        unsigned calls = 0;
        for (;;) {
            hwselftest_stress_options options{};
            options.seed = hwselftest_stress_batch_seed(1, calls);
            options.batch = batch;
            if (hwselftest_stress_group_kernel(k)
                    ? !GroupCall(k, members, batch, options.seed, result)
                    : hwselftest_stress_run(k, &options, &result) != HWSELFTEST_STRESS_OK)
                return 1;
            ++calls;
            if (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() >= seconds) break;
        }
        const double in_kernel = static_cast<double>(result.kernel_ns);
        const double total = in_kernel + static_cast<double>(result.reference_ns);
        std::printf("%-14s %14.3e %7.1f%% %10u %8llu\n", hwselftest_stress_name(k),
                    static_cast<double>(result.operations) / (in_kernel * 1e-9), 100.0 * in_kernel / total,
                    calls, static_cast<unsigned long long>(result.failures_total));
    }
    return 0;
}
