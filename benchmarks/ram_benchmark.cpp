// SPDX-License-Identifier: Apache-2.0
// The RAM test's speed against the memory bus's: in one process, over the
// same memory and at the same thread counts, the bus's own time for each
// phase's traffic, and each phase of each algorithm of the engine, with
// non-zero data throughout. The threads are the benchmark's (the library
// starts none): each touches its own region first, then all start each
// measurement together at a barrier. Every figure is the best of three
// runs, and the bus's are measured before and after the algorithms, the best
// kept: on a machine that others share, the best is the least disturbed.
//
// The bus's time for a phase is the best of several methods for its kind of
// traffic: a streaming-store fill for what only writes, a vector read for
// what only reads, and for what reads and writes the faster of a streaming
// copy and a plain read-xor-store sweep; each method runs with the widest
// vectors the processor has (SSE2, AVX2, AVX-512) and the fastest counts.
// A phase's ratio is the bus's time over the phase's time (1.0: as fast as
// the bus); an algorithm's is the sum of its phases' bus times over the sum
// of their times; the default suite's likewise over its algorithms but
// narrow writes (partial lines, outside the speed goal).
//
// Usage: ram_benchmark [MiB] [threads...]   (default: 1024 MiB, 1 and all CPUs)
#include <immintrin.h>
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

// --- the bus's methods, each with the widest vectors there are -------------


#define BENCH_SSE2 __attribute__((target("sse2"), noinline))
#define BENCH_AVX2 __attribute__((target("avx2"), noinline))
#define BENCH_AVX512 __attribute__((target("avx512f"), noinline))

BENCH_SSE2 void FillSse2(std::uint64_t* p, std::size_t words, std::uint64_t v) {
    const __m128i x = _mm_set1_epi64x(static_cast<long long>(v));
    auto* q = reinterpret_cast<__m128i*>(p);
    for (std::size_t i = 0; i < words / 2; i += 4) {
        _mm_stream_si128(q + i, x);
        _mm_stream_si128(q + i + 1, x);
        _mm_stream_si128(q + i + 2, x);
        _mm_stream_si128(q + i + 3, x);
    }
    _mm_sfence();
}
BENCH_AVX2 void FillAvx2(std::uint64_t* p, std::size_t words, std::uint64_t v) {
    const __m256i x = _mm256_set1_epi64x(static_cast<long long>(v));
    auto* q = reinterpret_cast<__m256i*>(p);
    for (std::size_t i = 0; i < words / 4; i += 2) {
        _mm256_stream_si256(q + i, x);
        _mm256_stream_si256(q + i + 1, x);
    }
    _mm_sfence();
}
BENCH_AVX512 void FillAvx512(std::uint64_t* p, std::size_t words, std::uint64_t v) {
    const __m512i x = _mm512_set1_epi64(static_cast<long long>(v));
    auto* q = reinterpret_cast<__m512i*>(p);
    for (std::size_t i = 0; i < words / 8; ++i) _mm512_stream_si512(q + i, x);
    _mm_sfence();
}

std::atomic<std::uint64_t> g_sink;

BENCH_SSE2 void ReadSse2(std::uint64_t* p, std::size_t words, std::uint64_t) {
    const auto* q = reinterpret_cast<const __m128i*>(p);
    __m128i a = _mm_setzero_si128(), b = a, c = a, d = a;
    for (std::size_t i = 0; i < words / 2; i += 4) {
        a = _mm_or_si128(a, _mm_load_si128(q + i));
        b = _mm_or_si128(b, _mm_load_si128(q + i + 1));
        c = _mm_or_si128(c, _mm_load_si128(q + i + 2));
        d = _mm_or_si128(d, _mm_load_si128(q + i + 3));
    }
    g_sink += static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))));
}
BENCH_AVX2 void ReadAvx2(std::uint64_t* p, std::size_t words, std::uint64_t) {
    const auto* q = reinterpret_cast<const __m256i*>(p);
    __m256i a = _mm256_setzero_si256(), b = a;
    for (std::size_t i = 0; i < words / 4; i += 2) {
        a = _mm256_or_si256(a, _mm256_load_si256(q + i));
        b = _mm256_or_si256(b, _mm256_load_si256(q + i + 1));
    }
    g_sink += static_cast<std::uint64_t>(_mm256_extract_epi64(_mm256_or_si256(a, b), 0));
}
BENCH_AVX512 void ReadAvx512(std::uint64_t* p, std::size_t words, std::uint64_t) {
    const auto* q = reinterpret_cast<const __m512i*>(p);
    __m512i a = _mm512_setzero_si512(), b = a;
    for (std::size_t i = 0; i < words / 8; i += 2) {
        a = _mm512_or_si512(a, _mm512_load_si512(q + i));
        b = _mm512_or_si512(b, _mm512_load_si512(q + i + 1));
    }
    alignas(64) std::uint64_t lanes[8];
    _mm512_store_si512(lanes, _mm512_or_si512(a, b));
    g_sink += lanes[0] | lanes[7];
}

// Copies: the first half of the words onto the second, streaming stores.
BENCH_SSE2 void CopySse2(std::uint64_t* p, std::size_t words, std::uint64_t) {
    const auto* s = reinterpret_cast<const __m128i*>(p);
    auto* d = reinterpret_cast<__m128i*>(p + words / 2);
    for (std::size_t i = 0; i < words / 4; i += 4) {
        const __m128i a = _mm_load_si128(s + i), b = _mm_load_si128(s + i + 1);
        const __m128i c = _mm_load_si128(s + i + 2), e = _mm_load_si128(s + i + 3);
        _mm_stream_si128(d + i, a);
        _mm_stream_si128(d + i + 1, b);
        _mm_stream_si128(d + i + 2, c);
        _mm_stream_si128(d + i + 3, e);
    }
    _mm_sfence();
}
BENCH_AVX2 void CopyAvx2(std::uint64_t* p, std::size_t words, std::uint64_t) {
    const auto* s = reinterpret_cast<const __m256i*>(p);
    auto* d = reinterpret_cast<__m256i*>(p + words / 2);
    for (std::size_t i = 0; i < words / 8; i += 2) {
        const __m256i a = _mm256_load_si256(s + i), b = _mm256_load_si256(s + i + 1);
        _mm256_stream_si256(d + i, a);
        _mm256_stream_si256(d + i + 1, b);
    }
    _mm_sfence();
}
BENCH_AVX512 void CopyAvx512(std::uint64_t* p, std::size_t words, std::uint64_t) {
    const auto* s = reinterpret_cast<const __m512i*>(p);
    auto* d = reinterpret_cast<__m512i*>(p + words / 2);
    for (std::size_t i = 0; i < words / 16; ++i) _mm512_stream_si512(d + i, _mm512_load_si512(s + i));
    _mm_sfence();
}

// Read, xor, store back in place with ordinary stores.
BENCH_SSE2 void XorSse2(std::uint64_t* p, std::size_t words, std::uint64_t v) {
    const __m128i x = _mm_set1_epi64x(static_cast<long long>(v));
    auto* q = reinterpret_cast<__m128i*>(p);
    for (std::size_t i = 0; i < words / 2; i += 4) {
        _mm_store_si128(q + i, _mm_xor_si128(_mm_load_si128(q + i), x));
        _mm_store_si128(q + i + 1, _mm_xor_si128(_mm_load_si128(q + i + 1), x));
        _mm_store_si128(q + i + 2, _mm_xor_si128(_mm_load_si128(q + i + 2), x));
        _mm_store_si128(q + i + 3, _mm_xor_si128(_mm_load_si128(q + i + 3), x));
    }
}
BENCH_AVX2 void XorAvx2(std::uint64_t* p, std::size_t words, std::uint64_t v) {
    const __m256i x = _mm256_set1_epi64x(static_cast<long long>(v));
    auto* q = reinterpret_cast<__m256i*>(p);
    for (std::size_t i = 0; i < words / 4; i += 2) {
        _mm256_store_si256(q + i, _mm256_xor_si256(_mm256_load_si256(q + i), x));
        _mm256_store_si256(q + i + 1, _mm256_xor_si256(_mm256_load_si256(q + i + 1), x));
    }
}
BENCH_AVX512 void XorAvx512(std::uint64_t* p, std::size_t words, std::uint64_t v) {
    const __m512i x = _mm512_set1_epi64(static_cast<long long>(v));
    auto* q = reinterpret_cast<__m512i*>(p);
    for (std::size_t i = 0; i < words / 8; ++i) {
        _mm512_store_si512(q + i, _mm512_xor_si512(_mm512_load_si512(q + i), x));
    }
}

using Method = void (*)(std::uint64_t*, std::size_t, std::uint64_t);

struct Methods {
    const char* name;
    Method sse2, avx2, avx512;
};

constexpr Methods kFill{"streaming fill", FillSse2, FillAvx2, FillAvx512};
constexpr Methods kRead{"vector read", ReadSse2, ReadAvx2, ReadAvx512};
constexpr Methods kCopy{"streaming copy", CopySse2, CopyAvx2, CopyAvx512};
constexpr Methods kXor{"read-xor-store", XorSse2, XorAvx2, XorAvx512};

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

    double Fastest(const std::function<void(unsigned)>& job) {
        double best = 0;
        for (int run = 0; run < 3; ++run) {
            const double s = Time(job);
            if (run == 0 || s < best) best = s;
        }
        return best;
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

// A phase's traffic, in regions' worth of bytes: written only, read only,
// read and written in place, copied (bytes written).
struct Traffic {
    double write, read, both, copy;
};

constexpr Traffic kW{1, 0, 0, 0}, kR{0, 1, 0, 0}, kM{0, 0, 1, 0}, kC{0, 0, 0, 0.5};

// The phases of each algorithm, as docs/ram-algorithms.md describes them.
std::vector<Traffic> PhaseTraffic(int algorithm) {
    switch (algorithm) {
        case HWSELFTEST_RAM_OWN_ADDRESS: return {kW, kR, kW, kR};
        case HWSELFTEST_RAM_MARCH_SOLID:
        case HWSELFTEST_RAM_MARCH_WALKING:
        case HWSELFTEST_RAM_MARCH_RANDOM: return {kW, kM, kM, kM, kM, kR};
        case HWSELFTEST_RAM_MODULO_20: return std::vector<Traffic>(20, Traffic{1, 1, 0, 0});
        case HWSELFTEST_RAM_RANDOM_DATA: return {kW, kM, kR};
        case HWSELFTEST_RAM_BLOCK_MOVE: return {kW, kC, kR, kC, kR};
        case HWSELFTEST_RAM_NARROW_WRITES: return {kW, kW, kR, kW, kR};
        default: return {};
    }
}

struct Bus {
    double fill, read, both, copy;  // bytes per second
    double Seconds(const Traffic& t, double bytes) const {
        return bytes * (t.write / fill + t.read / read + t.both / both + t.copy / copy);
    }
};

const char* g_widths[3] = {"SSE2", "AVX2", "AVX-512"};

// The best of a method's widths, in bytes of `share` regions per second.
double Best(Team& team, const Methods& m, double share, const char** best) {
    const Method widths[3] = {m.sse2, __builtin_cpu_supports("avx2") ? m.avx2 : nullptr,
                              __builtin_cpu_supports("avx512f") ? m.avx512 : nullptr};
    const double bytes = static_cast<double>(team.region_bytes()) * team.count() * share;
    double rate = 0;
    for (int k = 0; k < 3; ++k) {
        if (widths[k] == nullptr) continue;
        const double s = team.Fastest(
            [&](unsigned t) { widths[k](team.region(t), team.region_bytes() / 8, 0x5555AAAA3333CCCCull); });
        if (bytes / s > rate) {
            rate = bytes / s;
            *best = g_widths[k];
        }
    }
    return rate;
}

void Phase(unsigned t, std::uint64_t* base, std::size_t bytes, int algorithm, unsigned phase) {
    hwselftest_ram_options o = Options(0, 0);
    hwselftest_ram_result r;
    hwselftest_ram_result_init(&r, nullptr, 0);
    hwselftest_ram_phase(base, bytes, algorithm, phase, &o, &r);
    if (r.total != 0) std::printf("  thread %u: %llu faults!\n", t, static_cast<unsigned long long>(r.total));
}

void Measure(std::uint64_t* memory, std::size_t bytes, unsigned threads) {
    Team team(threads, memory, bytes);
    const std::size_t region = team.region_bytes();
    const double total = static_cast<double>(region) * threads;
    // Each thread touches its own region first, with non-zero data.
    team.Time([&](unsigned t) { Phase(t, team.region(t), region, HWSELFTEST_RAM_RANDOM_DATA, 0); });

    Bus bus{};
    const char* widths[4] = {};
    double xor_rate = 0;
    const auto measure_bus = [&] {
        const char* w[4] = {};
        const double fill = Best(team, kFill, 1, &w[0]), read = Best(team, kRead, 1, &w[1]);
        const double copy = Best(team, kCopy, 0.5, &w[2]), rmw = Best(team, kXor, 1, &w[3]);
        if (fill > bus.fill) bus.fill = fill, widths[0] = w[0];
        if (read > bus.read) bus.read = read, widths[1] = w[1];
        if (copy > bus.copy) bus.copy = copy, widths[2] = w[2];
        if (rmw > xor_rate) xor_rate = rmw, widths[3] = w[3];
        bus.both = std::max(bus.copy, xor_rate);
    };
    measure_bus();
    std::vector<std::vector<double>> phase_seconds(HWSELFTEST_RAM_ALGORITHMS);
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        const std::size_t phases = PhaseTraffic(a).size();
        for (int run = 0; run < 3; ++run) {
            for (unsigned phase = 0; phase < phases; ++phase) {
                const double s = team.Time([&](unsigned t) { Phase(t, team.region(t), region, a, phase); });
                if (run == 0) {
                    phase_seconds[a].push_back(s);
                } else {
                    phase_seconds[a][phase] = std::min(phase_seconds[a][phase], s);
                }
            }
        }
    }
    measure_bus();
    std::printf("%u thread(s), %zu MiB: bus %s %.1f GB/s (%s), %s %.1f GB/s (%s), %s %.1f GB/s (%s), "
                "%s %.1f GB/s (%s)\n",
                threads, region * threads >> 20, kFill.name, bus.fill / 1e9, widths[0], kRead.name,
                bus.read / 1e9, widths[1], kCopy.name, bus.copy / 1e9, widths[2], kXor.name,
                xor_rate / 1e9, widths[3]);

    double suite_bus = 0, suite_time = 0, all_bus = 0, all_time = 0;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        const std::vector<Traffic> traffic = PhaseTraffic(a);
        if (traffic.empty()) continue;  // bit fade: its waits are its point
        double bus_s = 0, time_s = 0;
        std::printf("  %-14s", hwselftest_ram_name(a));
        for (unsigned phase = 0; phase < traffic.size(); ++phase) {
            const double s = phase_seconds[a][phase];
            const double b = bus.Seconds(traffic[phase], total);
            bus_s += b;
            time_s += s;
            if (traffic.size() <= 6) std::printf(" %u:%.2f", phase, b / s);
        }
        std::printf("  %7.3f s, ratio %.2f\n", time_s, bus_s / time_s);
        all_bus += bus_s;
        all_time += time_s;
        if ((HWSELFTEST_RAM_DEFAULT & HWSELFTEST_RAM_TEST(a)) && a != HWSELFTEST_RAM_NARROW_WRITES) {
            suite_bus += bus_s;
            suite_time += time_s;
        }
    }
    std::printf("  default suite but narrow-writes: ratio %.2f; with it: %.2f\n",
                suite_bus / suite_time, all_bus / all_time);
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
