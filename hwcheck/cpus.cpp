/*
 * Finds the CPUs this process may use, converts CPU lists between text and numbers, and runs work
 * on a thread bound to one CPU. AllowedCpus and ParseCpuList both give ascending numbers without
 * duplicates, the form FormatCpuList needs to write the shortest ranges. Parsing does not ask the
 * system anything, so a number it accepts can still fail in RunOnCpu. Failures come back as text
 * for the user, through the error pointer or as RunOnCpu's result. The functions share no state
 * and can be called in any order.
 */
#include "cpus.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <thread>

namespace hwcheck {
namespace {

// CPU numbers beyond this are refused: a dynamic mask that large would be
// a typo far more often than a machine.
constexpr int kMaxCpu = 65535;

// Memory from CPU_ALLOC has to go back through CPU_FREE, so the default deleter would not do.
struct CpuSetDeleter {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
using CpuSet = std::unique_ptr<cpu_set_t, CpuSetDeleter>;

bool ParseNumber(std::string_view text, int* value) {
    // from_chars would take a minus sign for an int, so the first character must be a digit.
    // Afterwards the whole text must be used up: '3x' fails on the rest, '70000' on kMaxCpu, and a
    // number too large for int on ec.
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size() && *value <= kMaxCpu;
}

}  // namespace

std::vector<int> AllowedCpus(std::string* error) {
    // The kernel refuses a mask smaller than its own, so grow until it fits.
    for (int count = 1024; count <= kMaxCpu + 1; count *= 2) {
        // The sizes run 1024, 2048 and so on to 65536, which is kMaxCpu + 1, so the last try has a
        // bit for each number ParseNumber accepts.
        CpuSet set(CPU_ALLOC(count));
        std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            std::vector<int> cpus;
            for (int cpu = 0; cpu < count; ++cpu)
                if (CPU_ISSET_S(cpu, size, set.get())) cpus.push_back(cpu);
            return cpus;
        }
        // EINVAL is the answer to a mask that is too small; with another error a larger mask would
        // not help.
        if (errno != EINVAL) break;
    }
    *error = std::string("cannot read the CPU affinity of this process: ") + std::strerror(errno);
    // The empty list is the sign of failure that RunSteps tests for before it uses the error text.
    return {};
}

std::optional<std::vector<int>> ParseCpuList(std::string_view text, std::string* error) {
    std::vector<int> cpus;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        // An empty item, as in '0,,3' or after the comma in '0,', is kept and then refused by
        // ParseNumber.
        std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::size_t dash = item.find('-');
        int first = 0;
        int last = 0;
        // A single number is read into both ends, so 8 becomes the range 8-8. In '1-2-3' the split
        // is at the first dash, and the rest '2-3' is no number.
        bool ok = dash == std::string_view::npos
                      ? ParseNumber(item, &first) && ParseNumber(item, &last)
                      : ParseNumber(item.substr(0, dash), &first) &&
                            ParseNumber(item.substr(dash + 1), &last);
        if (!ok) {
            *error = "'" + std::string(item) + "' is not a CPU number or range from 0 to " +
                     std::to_string(kMaxCpu) + " (write CPUs like 0-3,8)";
            return std::nullopt;
        }
        if (first > last) {
            *error = "the range '" + std::string(item) + "' ends before it starts (write " +
                     std::to_string(last) + "-" + std::to_string(first) + ")";
            return std::nullopt;
        }
        for (int cpu = first; cpu <= last; ++cpu) cpus.push_back(cpu);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // unique removes neighbours that are equal, so the sort has to come first: '2,0-3' gives 0, 1,
    // 2, 2, 3 and then 0, 1, 2, 3.
    std::sort(cpus.begin(), cpus.end());
    cpus.erase(std::unique(cpus.begin(), cpus.end()), cpus.end());
    return cpus;
}

std::string FormatCpuList(const std::vector<int>& cpus) {
    std::string text;
    for (std::size_t i = 0; i < cpus.size();) {
        // j moves to the end of the run of consecutive numbers that starts at i. For 0, 1, 2, 3, 8
        // it stops at index 3, giving '0-3', and the next round starts at index 4, giving '0-3,8'.
        std::size_t j = i;
        while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
        if (!text.empty()) text += ',';
        text += std::to_string(cpus[i]);
        if (j > i) text += '-' + std::to_string(cpus[j]);
        i = j + 1;
    }
    return text;
}

std::optional<std::string> RunOnCpu(int cpu, const std::function<void()>& work) {
    std::optional<std::string> error;
    // A new thread takes the binding, so the caller's own affinity stays as it was. The join below
    // keeps the captured references valid and makes error readable afterwards. work must not
    // throw: an exception leaving a thread function ends the process.
    std::thread worker([&] {
        // CPUs count from 0, so CPU 8 needs a mask of 9 bits.
        CpuSet set(CPU_ALLOC(cpu + 1));
        std::size_t size = CPU_ALLOC_SIZE(cpu + 1);
        CPU_ZERO_S(size, set.get());
        CPU_SET_S(cpu, size, set.get());
        // pthread functions return the error number and do not report it in errno, hence rc in the
        // message.
        if (int rc = pthread_setaffinity_np(pthread_self(), size, set.get()); rc != 0) {
            error = rc == EINVAL ? "the system does not let a thread run on it (offline, or "
                                   "outside this process's cgroup)"
                                 : std::string("cannot bind a thread to it: ") + std::strerror(rc);
            return;
        }
        // The kernel moves the thread before the call returns; check anyway,
        // since a result reported under the wrong CPU would be worse than none.
        if (int running = sched_getcpu(); running != cpu) {
            error = "bound to it, but the thread runs on CPU " + std::to_string(running);
            return;
        }
        work();
    });
    worker.join();
    return error;
}

}  // namespace hwcheck
