// SPDX-License-Identifier: Apache-2.0
// The RAM test's speed against the memory bus's: in one process, over the
// same memory and at the same thread counts, the bus's own time for each
// phase's traffic, and each phase of each algorithm of the engine, with
// non-zero data throughout. The threads are the benchmark's (the library
// starts none): each touches its own region first, then all start each
// measurement together at a barrier. Each algorithm runs five times, and
// each time the bus's methods for its phases' traffic run right after it, so
// that both see the same load; the best of each is kept: on a machine that
// others share, the best is the least disturbed.
//
// The bus's time for a phase is the best of several methods for its kind of
// traffic: a streaming-store fill for what only writes, a vector read for
// what only reads, and for what reads and writes the faster of a streaming
// copy and a plain read-xor-store sweep; each method runs at the vector
// width (SSE2, AVX2, AVX-512) that was fastest when the run began.
// A phase's ratio is the bus's time over the phase's time (1.0: as fast as
// the bus); an algorithm's is the sum of its phases' bus times over the sum
// of their times; the default suite's likewise over its algorithms but
// narrow writes (partial lines, outside the speed goal).
//
// Usage: ram_benchmark [MiB|auto] [threads...]   (default: auto, 1 and all CPUs)
// auto: 1 GiB, or 256 MiB a thread where that is more. With less, a phase of
// many threads lasts a few milliseconds, and their start at the barrier and
// the slowest of them weigh on every figure (1 GiB on 15 threads: 2-20 ms).
#include <immintrin.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

const char* g_widths[3] = {"SSE2", "AVX2", "AVX-512"};
constexpr int kRuns = 5;  // of each algorithm, with the bus's methods after it
constexpr std::uint64_t kBusData = 0x5555AAAA3333CCCCull;

// Seconds that one sweep of `method` takes over every thread's region.
double Sweep(Team& team, Method method) {
    return team.Time([&](unsigned t) { method(team.region(t), team.region_bytes() / 8, kBusData); });
}

// The width of a method that is fastest now (best of three sweeps each).
Method Widest(Team& team, const Methods& m, const char** name) {
    const Method widths[3] = {m.sse2, __builtin_cpu_supports("avx2") ? m.avx2 : nullptr,
                              __builtin_cpu_supports("avx512f") ? m.avx512 : nullptr};
    Method best = nullptr;
    double best_s = 0;
    for (int k = 0; k < 3; ++k) {
        if (widths[k] == nullptr) continue;
        double s = 0;
        for (int run = 0; run < 3; ++run) {
            const double r = Sweep(team, widths[k]);
            if (run == 0 || r < s) s = r;
        }
        if (best == nullptr || s < best_s) {
            best = widths[k];
            best_s = s;
            *name = g_widths[k];
        }
    }
    return best;
}

// The bus's methods at their fastest widths.
struct Bus {
    Method fill, read, copy, rmw;

    // The bus's seconds for `t`'s traffic, timed now. The copy moves half a
    // region; read-and-write in place takes the faster of two copies' worth
    // and a read-xor-store sweep.
    double Seconds(Team& team, const Traffic& t) const {
        double s = 0;
        if (t.write != 0) s += t.write * Sweep(team, fill);
        if (t.read != 0) s += t.read * Sweep(team, read);
        if (t.both != 0) s += t.both * std::min(2 * Sweep(team, copy), Sweep(team, rmw));
        if (t.copy != 0) s += t.copy * 2 * Sweep(team, copy);
        return s;
    }
};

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

    const char* widths[4] = {};
    const Bus bus{Widest(team, kFill, &widths[0]), Widest(team, kRead, &widths[1]),
                  Widest(team, kCopy, &widths[2]), Widest(team, kXor, &widths[3])};
    const auto rate = [&](Method m, double share) { return total * share / Sweep(team, m) / 1e9; };
    std::printf("%u thread(s), %zu MiB: bus %s %.1f GB/s (%s), %s %.1f GB/s (%s), %s %.1f GB/s (%s), "
                "%s %.1f GB/s (%s)\n",
                threads, region * threads >> 20, kFill.name, rate(bus.fill, 1), widths[0], kRead.name,
                rate(bus.read, 1), widths[1], kCopy.name, rate(bus.copy, 0.5), widths[2], kXor.name,
                rate(bus.rmw, 1), widths[3]);

    // Per algorithm and phase: the best of the phase's times and of the bus's.
    std::vector<std::vector<double>> phase_seconds(HWSELFTEST_RAM_ALGORITHMS);
    std::vector<std::vector<double>> bus_seconds(HWSELFTEST_RAM_ALGORITHMS);
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        const std::vector<Traffic> traffic = PhaseTraffic(a);
        phase_seconds[a].assign(traffic.size(), 0);
        bus_seconds[a].assign(traffic.size(), 0);
        for (int run = 0; run < kRuns; ++run) {
            // Each phase reads what the one before it left, so the bus's
            // methods (which write their own data) run after the last one;
            // every algorithm's first phase writes its data afresh.
            std::vector<double> s(traffic.size());
            for (unsigned phase = 0; phase < traffic.size(); ++phase) {
                s[phase] = team.Time([&](unsigned t) { Phase(t, team.region(t), region, a, phase); });
            }
            for (unsigned phase = 0; phase < traffic.size(); ++phase) {
                const double b = bus.Seconds(team, traffic[phase]);
                if (run == 0 || s[phase] < phase_seconds[a][phase]) phase_seconds[a][phase] = s[phase];
                if (run == 0 || b < bus_seconds[a][phase]) bus_seconds[a][phase] = b;
            }
        }
    }

    double suite_bus = 0, suite_time = 0, all_bus = 0, all_time = 0;
    for (int a = 0; a < HWSELFTEST_RAM_ALGORITHMS; ++a) {
        const std::vector<Traffic> traffic = PhaseTraffic(a);
        if (traffic.empty()) continue;  // bit fade: its waits are its point
        double bus_s = 0, time_s = 0;
        std::printf("  %-14s", hwselftest_ram_name(a));
        for (unsigned phase = 0; phase < traffic.size(); ++phase) {
            const double s = phase_seconds[a][phase];
            const double b = bus_seconds[a][phase];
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
    const bool automatic = argc < 2 || std::strcmp(argv[1], "auto") == 0;
    const std::size_t mib = automatic ? 1024 : std::strtoull(argv[1], nullptr, 10);
    std::vector<unsigned> counts;
    for (int i = 2; i < argc; ++i) counts.push_back(static_cast<unsigned>(std::atoi(argv[i])));
    if (counts.empty()) counts = {1, std::max(1u, std::thread::hardware_concurrency())};
    const auto bytes_for = [&](unsigned threads) {
        return std::max<std::size_t>(mib, automatic ? std::size_t{256} * threads : 0) << 20;
    };
    std::size_t bytes = 0;
    for (unsigned threads : counts) bytes = std::max(bytes, bytes_for(threads));
    void* memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    for (unsigned threads : counts) Measure(static_cast<std::uint64_t*>(memory), bytes_for(threads), threads);
    munmap(memory, bytes);
    return 0;
}
