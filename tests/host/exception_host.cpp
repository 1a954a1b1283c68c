// SPDX-License-Identifier: Apache-2.0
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
//
// Then every heap request of each C function is refused in turn, the
// runtime's (operator new) and the DLL's own (RapidJSON, the test buffer)
// alike: the DLL's imports of malloc, calloc and realloc are redirected too.
// Each call must end with a documented result, with no block it took still
// allocated (their frees are watched too), and the next call normally.
#include <windows.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "hwselftest.h"
#include "hwselftest_c.h"

namespace {

using MallocFunction = void* (*)(std::size_t);

using CallocFunction = void* (*)(std::size_t, std::size_t);
using ReallocFunction = void* (*)(void*, std::size_t);

MallocFunction g_realMalloc = nullptr;
volatile bool g_refuse = false;
volatile int g_refused = 0;

// The sweep's plan: count the requests, refuse the nth (0: none).
volatile bool g_counting = false;
volatile unsigned g_requests = 0;
volatile unsigned g_refuseAt = 0;
volatile std::size_t g_lastRefusedSize = 0;

bool RefuseThis(std::size_t size) {
    if (g_refuse) {
        g_refused = g_refused + 1;
        return true;
    }
    if (!g_counting) return false;
    g_requests = g_requests + 1;
    if (g_requests != g_refuseAt) return false;
    g_lastRefusedSize = size;
    return true;
}

// The blocks handed out while the sweep counted and not freed since.
void* g_held[256];

void Hold(void* block) {
    if (block == nullptr || !g_counting) return;
    for (void*& slot : g_held)
        if (slot == nullptr) {
            slot = block;
            return;
        }
}

void Release(void* block) {
    for (void*& slot : g_held)
        if (block != nullptr && slot == block) slot = nullptr;
}

unsigned Held() {
    unsigned held = 0;
    for (void* slot : g_held) held += slot != nullptr;
    return held;
}

void* RefusingMalloc(std::size_t size) {
    if (RefuseThis(size)) return nullptr;
    void* block = g_realMalloc(size);
    Hold(block);
    return block;
}
void* RefusingCalloc(std::size_t count, std::size_t size) {
    if (RefuseThis(count * size)) return nullptr;
    void* block = std::calloc(count, size);
    Hold(block);
    return block;
}
void* RefusingRealloc(void* block, std::size_t size) {
    if (size != 0 && RefuseThis(size)) return nullptr;
    // The old block's address as a number, kept from before the call: once
    // realloc has moved or freed the block, its pointer is not to be used.
    const auto before = reinterpret_cast<std::uintptr_t>(block);
    void* moved = std::realloc(block, size);
    if (size == 0 || moved != nullptr) {
        Release(reinterpret_cast<void*>(before));
        Hold(moved);
    }
    return moved;
}
void TrackingFree(void* block) {
    Release(block);
    std::free(block);
}
using FreeFunction = void (*)(void*);

// The slot of `function` from `library` in the import address table of
// `module`, or nullptr.
void** AnyImportSlot(HMODULE module, const char* library, const char* function) {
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
                return reinterpret_cast<void**>(&slots->u1.Function);
            }
        }
    }
    return nullptr;
}

MallocFunction* ImportSlot(HMODULE module, const char* library, const char* function) {
    return reinterpret_cast<MallocFunction*>(AnyImportSlot(module, library, function));
}

template <typename Function>
bool Redirect(Function* slot, Function to) {
    DWORD old = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old)) return false;
    *slot = to;
    return VirtualProtect(slot, sizeof *slot, old, &old) != 0;
}

// What a C function gave, as text: its value and the buffer.
struct CCall {
    const char* name;
    long (*run)();  // leaves its text in g_text; allocates nothing of its own
    std::string outOfMemory;              // any request but a test buffer refused
    std::string (*noBuffer)(unsigned k);  // the kth test buffer refused; null: none
};

char g_text[HWSELFTEST_REPORT_MAX];

std::string Described(long value) {
    return std::to_string(value) + " '" + g_text + "'";
}

// The memory check's report when the buffer of its kth test is refused.
std::string MemCheckNoBuffer(unsigned k) {
    static const char* const kItems[] = {
        "STRUCKADDR", "LINESEQ",        "BLOCKSEQ",       "BIT0WALK", "RANDOM",
        "BOARD",      "ARITHOPERATION", "LOGICOPERATION", "BITFLIP",
    };
    std::string report =
        "{\"class\":\"MemCheck\",\"className\":\"\xC4\xDA\xB4\xE6\xBC\xEC\xB2\xE2\","
        "\"checkResult\":false,\"errorCode\":28673,\"checkItems\":[";
    for (unsigned i = 0; i < k && i < 9; ++i)
        report += std::string(i ? "," : "") + "{\"itemName\":\"{CHECKITEM_MEM_" + kItems[i] +
                  "}\",\"itemValue\":" + (i + 1 < k ? "true" : "false") + "}";
    report += "]}";
    return std::to_string(report.size()) + " '" + report + "'";
}

const CCall kCalls[] = {
    {"hwselftest_cpu_check",
     [] {
         std::strcpy(g_text, "stale");
         return hwselftest_cpu_check(g_text, sizeof g_text);
     },
     "-2 ''", nullptr},
    {"hwselftest_cpu_test",
     [] {
         std::strcpy(g_text, "stale");
         return static_cast<long>(
             hwselftest_cpu_test(HWSELFTEST_CPU_SSE2, g_text, HWSELFTEST_TOKEN_MAX));
     },
     std::to_string(HWSELFTEST_TEST_OUT_OF_MEMORY) + " ''", nullptr},
    {"hwselftest_mem_test",
     [] {
         std::strcpy(g_text, "stale");
         int run = 1;
         return static_cast<long>(hwselftest_mem_test(HWSELFTEST_MEM_CMD_STUCK_ADDR, &run, g_text,
                                                      HWSELFTEST_TOKEN_MAX));
     },
     std::to_string(HWSELFTEST_TEST_OUT_OF_MEMORY) + " ''",
     [](unsigned) { return std::string("28673 '{MEMORY_MSG_MALLOC_FAILED}'"); }},
    {"hwselftest_mem_check",
     [] {
         std::strcpy(g_text, "stale");
         return hwselftest_mem_check(g_text, sizeof g_text);
     },
     "-2 ''", MemCheckNoBuffer},
};

// Refuses each request of each call in turn; returns the number of wrong
// results.
int SweepCFunctions() {
    int wrong = 0;
    for (const CCall& call : kCalls) {
        const std::string normal = Described(call.run());
        g_requests = 0;
        g_refuseAt = 0;
        g_counting = true;
        const long countedValue = call.run();
        g_counting = false;
        const std::string counted = Described(countedValue);
        const unsigned count = g_requests;
        if (counted != normal || count == 0) {
            std::printf("FAIL: %s counted %u requests, gave %s\n", call.name, count,
                        counted.c_str());
            ++wrong;
            continue;
        }
        unsigned buffers = 0, outOfMemory = 0;
        for (unsigned n = 1; n <= count; ++n) {
            for (void*& slot : g_held) slot = nullptr;
            g_requests = 0;
            g_refuseAt = n;
            g_lastRefusedSize = 0;
            g_counting = true;
            const long value = call.run();
            g_counting = false;
            const std::string result = Described(value);
            const bool buffer = g_lastRefusedSize == 0x200000 && call.noBuffer != nullptr;
            if (buffer) ++buffers;
            const std::string expected = buffer ? call.noBuffer(buffers) : call.outOfMemory;
            const unsigned held = Held();
            const std::string next = Described(call.run());
            if (result != expected || next != normal || held != 0) {
                std::printf("FAIL: %s, request %u of %u (%u bytes) refused: %s, %u blocks left "
                            "allocated, then %s\n",
                            call.name, n, count, static_cast<unsigned>(g_lastRefusedSize),
                            result.c_str(), held, next.c_str());
                ++wrong;
            }
            if (!buffer) ++outOfMemory;
        }
        std::printf("%s: %u requests refused in turn: %u test buffers, %u out of memory\n",
                    call.name, count, buffers, outOfMemory);
    }
    return wrong;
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
    if (code != 0 || token != "{CPU_MSG_SUCCESS}") return 1;

    HMODULE library = GetModuleHandleA("hwselftest.dll");
    auto* dllMalloc = library ? ImportSlot(library, "msvcrt.dll", "malloc") : nullptr;
    auto* dllCalloc = library ? reinterpret_cast<CallocFunction*>(
                                    AnyImportSlot(library, "msvcrt.dll", "calloc"))
                              : nullptr;
    auto* dllRealloc = library ? reinterpret_cast<ReallocFunction*>(
                                     AnyImportSlot(library, "msvcrt.dll", "realloc"))
                               : nullptr;
    auto* dllFree = library ? reinterpret_cast<FreeFunction*>(
                                  AnyImportSlot(library, "msvcrt.dll", "free"))
                            : nullptr;
    auto* runtimeFree =
        reinterpret_cast<FreeFunction*>(AnyImportSlot(runtime, "msvcrt.dll", "free"));
    if (dllMalloc == nullptr || !Redirect(dllMalloc, RefusingMalloc) ||
        (dllCalloc != nullptr && !Redirect(dllCalloc, RefusingCalloc)) ||
        (dllRealloc != nullptr && !Redirect(dllRealloc, RefusingRealloc)) ||
        dllFree == nullptr || !Redirect(dllFree, TrackingFree) || runtimeFree == nullptr ||
        !Redirect(runtimeFree, TrackingFree)) {
        std::printf("FAIL: hwselftest.dll imports no malloc from msvcrt.dll, or it cannot be "
                    "redirected\n");
        return 1;
    }
    return SweepCFunctions() == 0 ? 0 : 1;
}
