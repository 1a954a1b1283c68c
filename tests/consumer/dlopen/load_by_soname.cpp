// SPDX-License-Identifier: Apache-2.0
// A host that loads the library at run time by its SONAME, as a diagnostics
// program would, and finds the two check functions by their plain names.
#include <dlfcn.h>

#include <cstdio>
#include <string>

using CheckFunction = std::string (*)();

int main(int argc, char** argv) {
    const char* soname = argc > 1 ? argv[1] : "libhwselftest.so.1";
    void* library = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        std::fprintf(stderr, "dlopen %s: %s\n", soname, dlerror());
        return 1;
    }
    struct {
        const char* symbol;
        const char* checkClass;
    } checks[] = {{"CPUCheck", "CPUCheck"}, {"MemCheck", "MemCheck"}};
    for (const auto& check : checks) {
        auto function = reinterpret_cast<CheckFunction>(dlsym(library, check.symbol));
        if (!function) {
            std::fprintf(stderr, "dlsym %s: %s\n", check.symbol, dlerror());
            return 1;
        }
        std::string report = function();
        std::string start = std::string("{\"class\":\"") + check.checkClass + "\",";
        if (report.compare(0, start.size(), start) != 0) {
            std::fprintf(stderr, "%s returned: %s\n", check.symbol, report.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", check.symbol, report.size());
    }
    dlclose(library);
    return 0;
}
