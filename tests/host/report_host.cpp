// SPDX-License-Identifier: Apache-2.0
// A host as a diagnostics program writes it: it loads the library at run time
// (LoadLibraryA and GetProcAddress on Windows, dlopen and dlsym elsewhere),
// calls CPUCheck and MemCheck found by their plain names, and calls one method
// of each class through the import library. It writes what it got, byte for
// byte, so that the output of the Windows and the Linux i386 builds can be
// compared on the same machine:
//
//   CPUCheck <report>
//   MemCheck <report>
//   TestSSE <code> <token>
//   CheckStuckAddr <code> <token>
//
// It exits 0 when every step worked, 1 otherwise.
#include <cstdio>
#include <string>

#include "hwselftest.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using CheckFunction = std::string (*)();

#if defined(_WIN32)
constexpr const char* kLibrary = "hwselftest.dll";
void* Open(const char* name) { return reinterpret_cast<void*>(LoadLibraryA(name)); }
void* Find(void* library, const char* symbol) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}
bool Close(void* library) { return FreeLibrary(static_cast<HMODULE>(library)) != 0; }
void BinaryOutput() { _setmode(_fileno(stdout), _O_BINARY); }
#else
constexpr const char* kLibrary = "libhwselftest.so.1";
void* Open(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void* Find(void* library, const char* symbol) { return dlsym(library, symbol); }
bool Close(void* library) { return dlclose(library) == 0; }
void BinaryOutput() {}
#endif

void Line(const char* name, const std::string& text) {
    std::fwrite(name, 1, std::char_traits<char>::length(name), stdout);
    std::fputc(' ', stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
}

}  // namespace

int main(int argc, char** argv) {
    BinaryOutput();
    const char* name = argc > 1 ? argv[1] : kLibrary;
    void* library = Open(name);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", name);
        return 1;
    }
    for (const char* symbol : {"CPUCheck", "MemCheck"}) {
        auto check = reinterpret_cast<CheckFunction>(Find(library, symbol));
        if (check == nullptr) {
            std::fprintf(stderr, "%s: no export %s\n", name, symbol);
            return 1;
        }
        Line(symbol, check());
    }

    std::string token;
    unsigned long code = HardwareDetect::CCpuTest::GetInstance()->TestSSE(token);
    Line("TestSSE", std::to_string(code) + " " + token);
    int runFlag = 1;
    code = HardwareDetect::CMemFaultDetect::GetInstance()->CheckStuckAddr(token, runFlag);
    Line("CheckStuckAddr", std::to_string(code) + " " + token);

    if (!Close(library)) {
        std::fprintf(stderr, "cannot unload %s\n", name);
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
