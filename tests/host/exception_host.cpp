// An allocation failure inside the DLL reaches the host as std::bad_alloc.
//
// The host makes malloc fail for the C++ runtime alone: it points the
// runtime's import of malloc (libstdc++-6.dll's import address table) at a
// function that refuses while armed. A test method then assigns its token,
// longer than a string's inline capacity, to an empty string; operator new
// inside the runtime throws std::bad_alloc, and the exception must unwind
// through the DLL's frames into the catch below. (With libgcc linked
// statically into each module the process ends there instead.) Everything
// else in the process, the unwinder and the thread library among it, keeps
// its heap. Under the same refusal the C interface returns its
// out-of-memory values instead of letting the exception through.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "hwselftest.h"
#include "hwselftest_c.h"

namespace {

using MallocFunction = void* (*)(std::size_t);

MallocFunction g_realMalloc = nullptr;
volatile bool g_refuse = false;
volatile int g_refused = 0;

void* RefusingMalloc(std::size_t size) {
    if (g_refuse) {
        g_refused = g_refused + 1;
        return nullptr;
    }
    return g_realMalloc(size);
}

// The slot of `function` from `library` in the import address table of
// `module`, or nullptr.
MallocFunction* ImportSlot(HMODULE module, const char* library, const char* function) {
    auto* base = reinterpret_cast<unsigned char*>(module);
    auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
    auto* nt = reinterpret_cast<IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    auto* entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
    for (; entry->Name != 0; ++entry) {
        if (lstrcmpiA(reinterpret_cast<const char*>(base + entry->Name), library) != 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto* byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0) {
                return reinterpret_cast<MallocFunction*>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

bool Redirect(MallocFunction* slot, MallocFunction to) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    *slot = to;
    return VirtualProtect(slot, sizeof *slot, old, &old) != 0;
}

}  // namespace

int main() {
    HMODULE runtime = GetModuleHandleA("libstdc++-6.dll");
    MallocFunction* slot =
        runtime != nullptr ? ImportSlot(runtime, "msvcrt.dll", "malloc") : nullptr;
    if (slot == nullptr) {
        std::printf("FAIL: libstdc++-6.dll is not loaded or imports no malloc from msvcrt.dll\n");
        return 1;
    }
    g_realMalloc = *slot;
    if (!Redirect(slot, RefusingMalloc)) {
        std::printf("FAIL: cannot write the import address table\n");
        return 1;
    }

    std::string token;
    bool caught = false;
    g_refuse = true;
    try {
        HardwareDetect::CCpuTest::GetInstance()->TestSSE(token);
    } catch (const std::bad_alloc&) {
        caught = true;
    }
    const int refusedInTest = g_refused;
    char report[HWSELFTEST_REPORT_MAX];
    char cToken[HWSELFTEST_TOKEN_MAX];
    const long checkResult = hwselftest_cpu_check(report, sizeof report);
    const unsigned long testResult = hwselftest_cpu_test(HWSELFTEST_CPU_SSE, cToken, sizeof cToken);
    g_refuse = false;
    if (!caught || refusedInTest == 0) {
        std::printf("FAIL: TestSSE returned (token \"%s\", %d allocations refused)\n",
                    token.c_str(), refusedInTest);
        return 1;
    }
    if (checkResult != HWSELFTEST_CHECK_OUT_OF_MEMORY ||
        testResult != HWSELFTEST_TEST_OUT_OF_MEMORY) {
        std::printf("FAIL: without memory hwselftest_cpu_check gave %ld, hwselftest_cpu_test 0x%lX\n",
                    checkResult, testResult);
        return 1;
    }

    // With malloc back, the same call works.
    const unsigned long code = HardwareDetect::CCpuTest::GetInstance()->TestSSE(token);
    std::printf("std::bad_alloc thrown inside the DLL caught by the host; the C interface "
                "gave %ld and 0x%lX; then TestSSE: %lu %s\n",
                checkResult, testResult, code, token.c_str());
    return code == 0 && token == "{CPU_MSG_SUCCESS}" ? 0 : 1;
}
