// SPDX-License-Identifier: Apache-2.0
// Runs CPU tests of whichever hwselftest library the dynamic loader finds,
// for mutation_check.py, which points LD_LIBRARY_PATH at a patched copy.
//
//   cpu_mutation_driver all      every probe and every extension test, then CPUCheck
//   cpu_mutation_driver SSE4.1   that extension's test, then CPUCheck
//
// Output, one fact a line: "library PATH" (the copy really loaded), "probe
// EXT 0|1", "test EXT CODE TOKEN", "report TEXT".
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hwselftest.h"

namespace {

using HardwareDetect::CCpuTest;

struct Extension {
    const char* name;
    bool (CCpuTest::*probe)();
    unsigned long (CCpuTest::*test)(std::string&);
};

const Extension kExtensions[] = {
    {"SSE", &CCpuTest::IsSupportSSE, &CCpuTest::TestSSE},
    {"SSE2", &CCpuTest::IsSupportSSE2, &CCpuTest::TestSSE2},
    {"SSE3", &CCpuTest::IsSupportSSE3, &CCpuTest::TestSSE3},
    {"SSSE3", &CCpuTest::IsSupportSSSE3, &CCpuTest::TestSSSE3},
    {"SSE4.1", &CCpuTest::IsSupportSSE41, &CCpuTest::TestSSE41},
    {"SSE4.2", &CCpuTest::IsSupportSSE42, &CCpuTest::TestSSE42},
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s all|SSE|SSE2|SSE3|SSSE3|SSE4.1|SSE4.2\n", argv[0]);
        return 2;
    }
    const bool all = std::strcmp(argv[1], "all") == 0;
    CCpuTest* cpu = CCpuTest::GetInstance();
    Dl_info info;
    if (dladdr(cpu, &info) == 0 || info.dli_fname == nullptr) {
        std::fprintf(stderr, "cannot tell which library holds the CCpuTest instance\n");
        return 2;
    }
    std::printf("library %s\n", info.dli_fname);
    bool known = all;
    for (const Extension& ext : kExtensions) {
        if (all) std::printf("probe %s %d\n", ext.name, (cpu->*ext.probe)() ? 1 : 0);
    }
    for (const Extension& ext : kExtensions) {
        if (!all && std::strcmp(argv[1], ext.name) != 0) continue;
        known = true;
        std::string message = "stale text";
        const unsigned long code = (cpu->*ext.test)(message);
        std::printf("test %s %lu %s\n", ext.name, code, message.c_str());
        std::fflush(stdout);
    }
    if (!known) {
        std::fprintf(stderr, "unknown extension %s\n", argv[1]);
        return 2;
    }
    std::printf("report %s\n", CPUCheck().c_str());
    return 0;
}
