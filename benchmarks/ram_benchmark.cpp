// The RAM test's speed against the memory bus's: in one process, over the
// same memory and at the same thread counts, a streaming-store copy of our
// own, each march element, and each algorithm of the engine, with non-zero
// data throughout. The threads are the benchmark's (the library starts none):
// each touches its own region first, then all start each measurement
// together at a barrier. Figures are medians of three runs.
//
// Usage: ram_benchmark [MiB] [threads...]   (default: 1024 MiB, 1 and all CPUs)
// Memory covered per second counts each byte of a region once per traversal
// (a march element reads and writes it: once; a copy reads one half and
// writes the other: once per byte written), as the engine's result does.
#include <emmintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "hwselftest_ram.h"

namespace {

// Reads 64 bytes and writes them with streaming stores, chunk after chunk.
void StreamCopy(std::uint64_t* dst, const std::uint64_t* src, std::size_t words) {
    auto* d = reinterpret_cast<__m128i*>(dst);
    const auto* s = reinterpret_cast<const __m128i*>(src);
    for (std::size_t i = 0; i < words / 2; i += 4) {
        const __m128i a = _mm_load_si128(s + i), b = _mm_load_si128(s + i + 1);
        const __m128i c = _mm_load_si128(s + i + 2), e = _mm_load_si128(s + i + 3);
        _mm_stream_si128(d + i, a);
        _mm_stream_si128(d + i + 1, b);
        _mm_stream_si128(d + i + 2, c);
        _mm_stream_si128(d + i + 3, e);
    }
    _mm_sfence();
}

class Team {
public:
    Team(unsigned threads, std::uint64_t* memory, std::size_t bytes)
        : count_(threads), memory_(memory), region_(bytes / threads / 4096 * 4096) {}

    std::uint64_t* region(unsigned t) const { return memory_ + t * (region_ / 8); }
    std::size_t region_bytes() const { return region_; }

    // Seconds from the start to the end of job(t) on every thread.
    double Time(const std::function<void(unsigned)>& job) {
        std::barrier<> start(count_ + 1), end(count_ + 1);
        std::vector<std::thread> threads;
        for (unsigned t = 0; t < count_; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                job(t);
                end.arrive_and_wait();
            });
        }
        start.arrive_and_wait();
        const auto t0 = std::chrono::steady_clock::now();
        end.arrive_and_wait();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        for (std::thread& t : threads) t.join();
        return s;
    }

    double Median(const std::function<void(unsigned)>& job, const std::function<void()>& before) {
        double runs[3];
        for (double& r : runs) {
            before();
            r = Time(job);
        }
        std::sort(runs, runs + 3);
        return runs[1];
    }

    unsigned count() const { return count_; }

private:
    unsigned count_;
    std::uint64_t* memory_;
    std::size_t region_;
};

hwselftest_ram_options Options(std::uint32_t tests, std::uint32_t pass) {
    hwselftest_ram_options o{};
    o.tests = tests;
    o.pass = pass;
    o.seed = hwselftest_ram_pass_seed(2027, pass);
    o.bit_fade_ms = 0;
    return o;
}

void Phase(unsigned t, std::uint64_t* base, std::size_t bytes, int algorithm,
           unsigned phase) {
    hwselftest_ram_options o = Options(0, 0);
    hwselftest_ram_result r;
    hwselftest_ram_result_init(&r, nullptr, 0);
    hwselftest_ram_phase(base, bytes, algorithm, phase, &o, &r);
    if (r.total != 0) std::printf("  thread %u: %llu faults!\n", t, static_cast<unsigned long long>(r.total));
}

void Measure(std::uint64_t* memory, std::size_t bytes, unsigned threads) {
    Team team(threads, memory, bytes);
    const std::size_t region = team.region_bytes();
    const std::size_t half = region / 2;
    const double total_half = static_cast<double>(half) * threads;
    // Each thread touches its own region first, with non-zero data.
    team.Time([&](unsigned t) { Phase(t, team.region(t), region, HWSELFTEST_RAM_RANDOM_DATA, 0); });

    const double copy = total_half / team.Median(
        [&](unsigned t) { StreamCopy(team.region(t) + half / 8, team.region(t), half / 8); }, [] {});
    std::printf("%u thread(s), %zu MiB: copy %.1f GB/s\n", threads, region * threads >> 20, copy / 1e9);

    // The march elements over the first half of each region (as much
    // memory as the copy writes), a random pattern, phase 0 before each.
    const char* const kElements[] = {"", "up (r p, w ~p)", "up (r ~p, w p)", "down (r p, w ~p)",
                                     "down (r ~p, w p)", "verify (r p)"};
    for (unsigned phase = 1; phase <= 5; ++phase) {
        const double s = team.Median(
            [&](unsigned t) { Phase(t, team.region(t), half, HWSELFTEST_RAM_MARCH_RANDOM, phase); },
            [&] {
                team.Time([&](unsigned t) {
                    for (unsigned p = 0; p < phase; ++p) {
                        Phase(t, team.region(t), half, HWSELFTEST_RAM_MARCH_RANDOM, p);
                    }
                });
            });
        std::printf("  march element %-18s %6.1f GB/s  ratio %.2f\n", kElements[phase],
                    total_half / s / 1e9, total_half / s / copy);
    }
    // Whole algorithms over the whole regions, the host's barrier between
    // phases.
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        std::barrier<> barrier(threads);
        std::vector<std::uint64_t> covered(threads);
        const double s = team.Median(
            [&](unsigned t) {
                hwselftest_ram_options o = Options(HWSELFTEST_RAM_TEST(a), 0);
                o.barrier = [](void* user) { static_cast<std::barrier<>*>(user)->arrive_and_wait(); };
                o.user = &barrier;
                hwselftest_ram_result r;
                hwselftest_ram_result_init(&r, nullptr, 0);
                hwselftest_ram_run(team.region(t), region, &o, &r);
                covered[t] = r.bytes;
                if (r.total != 0) std::printf("  thread %u: %llu faults!\n", t, static_cast<unsigned long long>(r.total));
            },
            [] {});
        double sum = 0;
        for (std::uint64_t c : covered) sum += static_cast<double>(c);
        std::printf("  %-14s %7.3f s  %6.1f GB/s  ratio %.2f\n", hwselftest_ram_name(a), s,
                    sum / s / 1e9, sum / s / copy);
    }
    // How soon the threads return once the run flag is cleared mid-run.
    // They run passes until stopped; whether another pass follows is decided
    // once for all of them (threads may see the flag cleared at different
    // blocks, and one that went on alone would wait at the barrier forever).
    std::barrier<> barrier(threads);
    int run = 1;
    bool more = true;
    std::barrier decide(threads, [&]() noexcept { more = __atomic_load_n(&run, __ATOMIC_RELAXED) != 0; });
    std::vector<std::thread> workers;
    std::vector<std::chrono::steady_clock::time_point> returned(threads);
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (std::uint32_t pass = 0; more; ++pass) {
                hwselftest_ram_options o = Options(HWSELFTEST_RAM_DEFAULT, pass);
                o.run_flag = &run;
                o.barrier = [](void* user) { static_cast<std::barrier<>*>(user)->arrive_and_wait(); };
                o.user = &barrier;
                hwselftest_ram_result r;
                hwselftest_ram_result_init(&r, nullptr, 0);
                hwselftest_ram_run(team.region(t), region, &o, &r);
                decide.arrive_and_wait();
            }
            returned[t] = std::chrono::steady_clock::now();
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto cleared = std::chrono::steady_clock::now();
    __atomic_store_n(&run, 0, __ATOMIC_RELAXED);
    for (std::thread& w : workers) w.join();
    const auto last = *std::max_element(returned.begin(), returned.end());
    std::printf("  run flag cleared: every thread returned within %.3f ms\n",
                std::chrono::duration<double, std::milli>(last - cleared).count());
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1024;
    std::vector<unsigned> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
    if (counts.empty()) counts = {1, std::max(1u, std::thread::hardware_concurrency())};
    const std::size_t bytes = mib << 20;
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    for (unsigned threads : counts) Measure(static_cast<std::uint64_t*>(memory), bytes, threads);
    munmap(memory, bytes);
    return 0;
}
