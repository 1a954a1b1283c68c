// SPDX-License-Identifier: Apache-2.0
// CPU lists, the same on every platform; the affinity calls are in
// posix/cpus.cpp and win/cpus.cpp.
#include "hwcheck/system/cpus.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>
#include <utility>

namespace hwcheck {
namespace {

bool ParseNumber(std::string_view text, int* value) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
    return ec == std::errc() && end == text.data() + text.size() && *value <= kMaxCpu;
}

// On the worker thread: binds it to cpu and runs work, or says why not.
void RunBound(int cpu, const std::function<void()>& work, std::optional<std::string>& error) {
    error = BindThisThread(cpu);
    if (error) return;
    // Check anyway: a result reported under the wrong CPU would be worse
    // than none.
    if (int running = CurrentCpu(); running != cpu) {
        error = "bound to it, but the thread runs on CPU " + std::to_string(running);
        return;
    }
    work();
}


}  // namespace

// The ranges are merged before they are expanded, so the work is bounded by
// the text's length and the distinct CPUs, not by how often a range repeats.
std::optional<std::vector<int>> ParseCpuList(std::string_view text, std::string* error) {
    std::vector<std::pair<int, int>> ranges;
    std::size_t start = 0;
    while (true) {
        std::size_t comma = text.find(',', start);
        std::string_view item = text.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        std::size_t dash = item.find('-');
        int first = 0;
        int last = 0;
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
        ranges.emplace_back(first, last);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<int> cpus;
    int next = 0;  // the lowest CPU not listed yet that a later range may add
    for (const auto& [first, last] : ranges) {
        for (int cpu = std::max(first, next); cpu <= last; ++cpu) cpus.push_back(cpu);
        next = std::max(next, last + 1);
    }
    return cpus;
}

std::string FormatCpuList(const std::vector<int>& cpus) {
    std::string text;
    for (std::size_t i = 0; i < cpus.size();) {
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
    // What the work throws (memory that ran out) goes on in this thread: it
    // would end the process in the worker's.
    std::exception_ptr thrown;
    std::thread worker([&] {
        try {
            RunBound(cpu, work, error);
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    worker.join();
    if (thrown) std::rethrow_exception(thrown);
    return error;
}

}  // namespace hwcheck
