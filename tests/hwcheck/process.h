// SPDX-License-Identifier: Apache-2.0
// hwcheck run as a process, for the process tests: the program with its
// arguments, its outcome, and what several subjects' tests share.
#ifndef HWSELFTEST_TESTS_HWCHECK_PROCESS_H
#define HWSELFTEST_TESTS_HWCHECK_PROCESS_H

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "readers.h"

namespace hwselftest::testing {

inline const std::string kCpuUtf8 = "CPU\xE6\xA3\x80\xE6\x9F\xA5";                       // CPU检查

inline const std::string kMemUtf8 = "\xE5\x86\x85\xE5\xAD\x98\xE6\xA3\x80\xE6\xB5\x8B";  // 内存检测

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

// hwcheck with args, in the locale the tests need (the caller's may be none
// at all, and the Windows build under wine then mangles arguments that are
// not ASCII), its colour not turned off by the caller's NO_COLOR.
inline ChildOptions Hwcheck(const std::vector<std::string>& args) {
    ChildOptions options;
    options.argv = {std::string(HWCHECK_PATH)};
    options.argv.insert(options.argv.end(), args.begin(), args.end());
    options.setEnv = {"LC_ALL=C.UTF-8"};
    options.unsetEnv = {"NO_COLOR"};
    return options;
}

// What the standard random device costs a value here, as the memory tests
// draw it (a device made for each value and read once), measured once. The
// library that hwcheck loads takes the same device from the same runtime
// (and under the same LD_PRELOAD, if any), so its random tests cost
// their values at this price; some machines ask 70 us a value.
inline double DeviceSecondsPerValue() {
    static const double cost = [] {
        constexpr int kValues = 2000;
        volatile unsigned sink = 0;
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kValues; ++i) {
            std::random_device device;
            sink = sink ^ device();
        }
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        return took.count() / kValues;
    }();
    return cost;
}

// How long any one hwcheck command of these tests may take before it counts
// as hung: a minute for everything but the random device, and then every
// value that the random memory tests of 'run' with every test by name draw
// (the most any command here draws: random, 8bit-random and 16bit-random,
// at most a value for each 32-bit word of their 2 MiB buffers, five
// buffers' worth), four times over for a loaded machine.
inline double Deadline() {
    constexpr double kValues = 5.0 * (2u << 20) / 4;
    return 60 + 4 * kValues * DeviceSecondsPerValue();
}

inline Outcome RunHwcheck(const ChildOptions& options, double seconds = Deadline()) {
    Child child(options);
    int status = child.Wait(seconds);
    EXPECT_NE(status, -1) << "hwcheck did not finish in " << seconds << " s";
    return {status, child.out(), child.err()};
}

inline Outcome RunHwcheck(const std::vector<std::string>& args) {
    return RunHwcheck(Hwcheck(args));
}

// The hwcheck of options with the test device preloaded
// (tests/common/fast_random_device.c): a generator in place of the random
// device, each value after `microseconds` of busy waiting. Where the
// values come from is not what the tests that use it look at, while the
// standard device's cost is most of their time where it asks tens of
// microseconds a value, and each machine's own. Elsewhere (Windows, where
// the device is the C++ runtime's own and fast) options unchanged.
inline ChildOptions WithTestDevice(ChildOptions options, int microseconds = 0) {
#ifdef HWSELFTEST_FAST_DEVICE
    options.setEnv.push_back(std::string("LD_PRELOAD=") + HWSELFTEST_FAST_DEVICE);
    options.setEnv.push_back("HWSELFTEST_TEST_DEVICE_PACE_US=" + std::to_string(microseconds));
    // A sanitizer's runtime wants to be first among the preloaded objects.
    const char* asan = std::getenv("ASAN_OPTIONS");
    options.setEnv.push_back("ASAN_OPTIONS=" +
                             (asan != nullptr && *asan != '\0' ? std::string(asan) + ":" : "") +
                             "verify_asan_link_order=0");
#else
    (void)microseconds;
#endif
    return options;
}

// hwcheck with args and a device that costs nothing, for the tests of what
// it writes after whole memory checks and random tests.
inline ChildOptions FastDeviceHwcheck(const std::vector<std::string>& args) {
    return WithTestDevice(Hwcheck(args));
}

// The test device's cost a value for the tests that need a random test to
// last a while (to interrupt it, or to watch its progress line): the random
// test and the memory check draw some 280,000 values, about a second at
// this price, on every machine.
constexpr int kPacedDeviceMicroseconds = 4;

inline std::vector<int> AllowedCpus() {
    std::vector<int> cpus = ThisProcessCpus();
    EXPECT_FALSE(cpus.empty()) << "cannot read this process's CPU affinity";
    return cpus;
}

// Checks a JSON report as hwcheck writes it: the library's report with its
// display name in UTF-8.
inline void ExpectReport(const rapidjson::Value& doc, const std::string& cls, const std::string& name,
                  std::size_t maxItems) {
    EXPECT_EQ(Str(doc, "class"), cls);
    EXPECT_EQ(Str(doc, "className"), name);
    ASSERT_TRUE(doc.HasMember("checkResult") && doc["checkResult"].IsBool());
    ASSERT_TRUE(doc.HasMember("errorCode") && doc["errorCode"].IsUint());
    ASSERT_TRUE(doc.HasMember("checkItems") && doc["checkItems"].IsArray());
    EXPECT_TRUE(doc["checkResult"].GetBool()) << "this machine failed " << cls;
    EXPECT_EQ(doc["errorCode"].GetUint(), 0u);
    EXPECT_LE(doc["checkItems"].Size(), maxItems);
    for (const rapidjson::Value& item : doc["checkItems"].GetArray())
        EXPECT_TRUE(item["itemValue"].GetBool()) << Str(item, "itemName");
}

// A command line hwcheck refuses: status 2, nothing on standard output, one
// line on standard error that begins "hwcheck: " and holds each of says, in
// this order.
inline void ExpectRefused(const std::vector<std::string>& args, const std::vector<const char*>& says) {
    std::string shown;
    for (const std::string& a : args) shown += " " + a;
    Outcome run = RunHwcheck(args);
    EXPECT_EQ(run.status, 2) << "hwcheck" << shown;
    EXPECT_EQ(run.out, "") << "hwcheck" << shown;
    EXPECT_EQ(run.err.rfind("hwcheck: ", 0), 0u) << shown << ": " << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << shown << ": " << run.err;
    std::size_t at = 0;
    for (const char* text : says) {
        std::size_t found = run.err.find(text, at);
        EXPECT_NE(found, std::string::npos)
            << "hwcheck" << shown << ": '" << text << "' missing from: " << run.err;
        if (found != std::string::npos) at = found;
    }
}

// --- --output --------------------------------------------------------------

// A directory of its own for one test, removed at the end.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name)
        : path_(std::filesystem::path(::testing::TempDir()) /
                ("hwcheck-" + name + "-" + std::to_string(std::chrono::steady_clock::now()
                                                              .time_since_epoch()
                                                              .count()))) {
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    std::vector<std::string> names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    std::filesystem::path path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool HasLine(const std::string& text) {
    return text.find('\n') != std::string::npos;
}

inline ChildOptions Interruptible(const std::vector<std::string>& args) {
    ChildOptions options = Hwcheck(args);
    options.interruptible = true;
    return options;
}
#ifndef _WIN32
// A shell line that runs hwcheck with `command` and its output redirected.
// Appended piece by piece: GCC 12 sees a false out-of-bounds copy
// (-Warray-bounds) in a chain of + on a literal as long as a deep build path.
inline std::string ShellRedirect(const char* command, const char* redirection) {
    std::string line = "exec \"";
    line += HWCHECK_PATH;
    line += "\" ";
    line += command;
    line += " ";
    line += redirection;
    return line;
}
#endif

}  // namespace hwselftest::testing

#endif  // HWSELFTEST_TESTS_HWCHECK_PROCESS_H
