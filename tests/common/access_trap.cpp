// SPDX-License-Identifier: Apache-2.0
#include "common/access_trap.h"

#include <stdexcept>

#if defined(_WIN32)
#include <windows.h>
#else
#include <signal.h>
#include <ucontext.h>
#endif

namespace hwselftest::test_support {
namespace {

constexpr unsigned kTrapFlag = 0x100;  // EFLAGS.TF

// The system calls the handlers without a user pointer, so the hooks sit in globals. That is why a
// second trap cannot coexist, and a non-null g_onFault is the mark that one exists.
AccessTrap::FaultHook g_onFault = nullptr;
AccessTrap::StepHook g_onStep = nullptr;

#if defined(_WIN32)

void* g_handler = nullptr;

LONG CALLBACK OnException(EXCEPTION_POINTERS* pointers) {
    const EXCEPTION_RECORD& e = *pointers->ExceptionRecord;
    CONTEXT& context = *pointers->ContextRecord;
    switch (e.ExceptionCode) {
        case EXCEPTION_ACCESS_VIOLATION:
            // [0] is 0 for a read, 1 for a write, 8 for an execution.
            if (e.NumberParameters >= 2 &&
                g_onFault({e.ExceptionInformation[1], e.ExceptionInformation[0] == 1})) {
                // ContextRecord is what the thread resumes with, so the bit acts on the retried
                // instruction and not on this handler.
                context.EFlags |= kTrapFlag;
                return EXCEPTION_CONTINUE_EXECUTION;
            }
            break;
        case EXCEPTION_SINGLE_STEP:
            // A step the hook does not claim goes on to the next handler with its flags untouched.
            if (g_onStep()) {
                context.EFlags &= ~kTrapFlag;
                return EXCEPTION_CONTINUE_EXECUTION;
            }
            break;
        default:
            break;
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void Install() {
    g_handler = AddVectoredExceptionHandler(1, OnException);
    if (g_handler == nullptr) throw std::runtime_error("AddVectoredExceptionHandler");
}

void Remove() { RemoveVectoredExceptionHandler(g_handler); }

#else

constexpr greg_t kWriteFault = 0x2;  // page fault error code: a write

struct sigaction g_oldSegv;
struct sigaction g_oldTrap;

void OnSegv(int, siginfo_t* info, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    const AccessFault fault = {reinterpret_cast<std::uintptr_t>(info->si_addr),
                               (uc->uc_mcontext.gregs[REG_ERR] & kWriteFault) != 0};
    if (!g_onFault(fault)) {
        // The handler that was there before sees it when the access is retried.
        sigaction(SIGSEGV, &g_oldSegv, nullptr);
        return;
    }
    uc->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void OnTrap(int, siginfo_t*, void* context) {
    auto* uc = static_cast<ucontext_t*>(context);
    // Left set in the saved flags, the bit would make every later instruction trap as well.
    uc->uc_mcontext.gregs[REG_EFL] &= ~static_cast<greg_t>(kTrapFlag);
    g_onStep();
}

void Install() {
    struct sigaction onSegv = {};
    onSegv.sa_sigaction = OnSegv;
    onSegv.sa_flags = SA_SIGINFO;
    sigemptyset(&onSegv.sa_mask);
    // The copy carries over SA_SIGINFO, without which the handler would not get the context
    // argument it edits.
    struct sigaction onTrap = onSegv;
    onTrap.sa_sigaction = OnTrap;
    sigaction(SIGSEGV, &onSegv, &g_oldSegv);
    sigaction(SIGTRAP, &onTrap, &g_oldTrap);
}

void Remove() {
    sigaction(SIGSEGV, &g_oldSegv, nullptr);
    sigaction(SIGTRAP, &g_oldTrap, nullptr);
}

#endif

}  // namespace

AccessTrap::AccessTrap(FaultHook onFault, StepHook onStep) {
    // Checked before anything is assigned, so a refused second trap leaves the first one's hooks
    // working.
    if (g_onFault != nullptr) throw std::logic_error("one AccessTrap at a time");
    g_onFault = onFault;
    g_onStep = onStep;
    // Comes after the hooks are stored: a fault may arrive as soon as the handlers are in place,
    // and they call the hooks without a null check.
    Install();
}

AccessTrap::~AccessTrap() {
    // The handlers go before the hooks are cleared, so that none is left to call a null pointer.
    Remove();
    g_onFault = nullptr;
    g_onStep = nullptr;
}

}  // namespace hwselftest::test_support
