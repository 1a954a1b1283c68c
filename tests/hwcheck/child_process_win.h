// SPDX-License-Identifier: Apache-2.0
// The child process on Windows: CreateProcess with its standard output and
// standard error on anonymous pipes, read by one thread each (anonymous
// pipes cannot be polled), and the exit code.
//
// Ctrl-C: a console delivers CTRL_C_EVENT to every process attached to it,
// and cannot aim it at one process group (GenerateConsoleCtrlEvent sends
// only Ctrl-Break to a group). So an interruptible child gets a console of
// its own without a window (CREATE_NO_WINDOW); Interrupt() attaches this
// process to that console, with Ctrl-C ignored here, and sends the event
// there. Every other child runs without a console (DETACHED_PROCESS), as it
// would in a service, the same before and after an Interrupt() (which leaves
// this process without one). Their output stays on the pipes. No console
// window anywhere: under wine without a display, the first one of a session
// waited 10 s for a desktop that cannot start, and a console for every child
// costs a console host process each.
//
// The arguments are UTF-8 and reach the child through the wide
// CreateProcessW, so that text outside the ANSI code page arrives whole.
//
// No terminals: a Windows console is no byte stream. It renders escape
// sequences instead of passing them on, so what the child wrote to it cannot
// be read back byte for byte as a pseudo-terminal's master side can.
#ifndef HWSELFTEST_TESTS_HWCHECK_CHILD_PROCESS_WIN_H
#define HWSELFTEST_TESTS_HWCHECK_CHILD_PROCESS_WIN_H

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hwselftest::testing {

constexpr bool kChildTerminals = false;

// The CPUs this process may run on (its processor group).
inline std::vector<int> ThisProcessCpus() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    std::vector<int> cpus;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) return cpus;
    for (int cpu = 0; cpu < static_cast<int>(sizeof(DWORD_PTR) * CHAR_BIT); ++cpu)
        if (process & (DWORD_PTR{1} << cpu)) cpus.push_back(cpu);
    return cpus;
}

class Child {
public:
    using Clock = std::chrono::steady_clock;

    explicit Child(const ChildOptions& options) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE outWrite = OpenPipe(&out_, &inherit);
        HANDLE errWrite = OpenPipe(&err_, &inherit);
        HANDLE nul = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        startup.hStdInput = nul;
        startup.hStdOutput = outWrite;
        startup.hStdError = errWrite;
        const DWORD flags = CREATE_SUSPENDED | (options.interruptible ? CREATE_NO_WINDOW : DETACHED_PROCESS);
        std::wstring commandLine = Wide(CommandLine(options.argv));
        std::wstring program = Wide(options.argv[0]);
        std::string environment = Environment(options);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                            flags, environment.data(), nullptr, &startup, &info))
            std::abort();
        CloseHandle(outWrite);
        CloseHandle(errWrite);
        CloseHandle(nul);
        process_ = info.hProcess;
        pid_ = info.dwProcessId;
        if (options.cpus) {
            DWORD_PTR mask = 0;
            for (int cpu : *options.cpus) mask |= DWORD_PTR{1} << cpu;
            if (!SetProcessAffinityMask(process_, mask)) std::abort();
        }
        ResumeThread(info.hThread);
        CloseHandle(info.hThread);
        for (Stream* s : {&out_, &err_}) s->reader = std::thread([this, s] { Read(s); });
    }

    ~Child() {
        if (!exited_) {
            TerminateProcess(process_, 1);
            WaitForSingleObject(process_, INFINITE);
        }
        for (Stream* s : {&out_, &err_}) {
            if (s->reader.joinable()) s->reader.join();
            CloseHandle(s->read);
        }
        CloseHandle(process_);
        if (ignoringCtrlC_) SetConsoleCtrlHandler(nullptr, FALSE);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // What the child has written so far (the reading threads go on adding).
    std::string out() const {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return out_.text;
    }
    std::string err() const {
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        return err_.text;
    }

    // What Ctrl-C at the child's console does: CTRL_C_EVENT to the processes
    // attached to it. Needs options.interruptible.
    void Interrupt() {
        if (!ignoringCtrlC_) SetConsoleCtrlHandler(nullptr, TRUE);
        ignoringCtrlC_ = true;
        FreeConsole();
        if (!AttachConsole(pid_) || !GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) std::abort();
        FreeConsole();
    }

    // Waits until done() holds or the deadline passes; false on timeout or
    // when the child closed its output before done() held. done() runs with
    // the streams' lock held and may read out() and err().
    bool ReadUntil(const std::function<bool()>& done, double seconds) {
        std::unique_lock<std::recursive_mutex> lock(mutex_);
        bool held = changed_.wait_until(lock, Deadline(seconds), [&] {
            return done() || (out_.closed && err_.closed);
        });
        return held && done();
    }

    // Reads everything and waits for the exit. Returns the exit code, or -1
    // on timeout (child killed).
    int Wait(double seconds) {
        auto deadline = Deadline(seconds);
        {
            std::unique_lock<std::recursive_mutex> lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [&] { return out_.closed && err_.closed; }))
                return -1;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (WaitForSingleObject(process_, static_cast<DWORD>(std::max<long long>(left.count(), 0))) !=
            WAIT_OBJECT_0)
            return -1;
        DWORD code = 0;
        GetExitCodeProcess(process_, &code);
        exited_ = true;
        return static_cast<int>(code);
    }

private:
    struct Stream {
        HANDLE read = nullptr;
        std::string text;
        bool closed = false;
        std::thread reader;
    };

    static Clock::time_point Deadline(double seconds) {
        return Clock::now() +
               std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    }

    // The read end stays in this process only; the write end is for the child.
    static HANDLE OpenPipe(Stream* stream, SECURITY_ATTRIBUTES* inherit) {
        HANDLE write = nullptr;
        if (!CreatePipe(&stream->read, &write, inherit, 0) ||
            !SetHandleInformation(stream->read, HANDLE_FLAG_INHERIT, 0))
            std::abort();
        return write;
    }

    // The quoting that the C runtime's argument parser undoes: backslashes
    // are literal except before a quote.
    static std::string Quote(const std::string& arg) {
        if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
        std::string quoted = "\"";
        std::size_t backslashes = 0;
        for (char c : arg) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            quoted.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
            backslashes = 0;
            quoted += c;
        }
        quoted.append(backslashes * 2, '\\');
        return quoted + "\"";
    }

    static std::wstring Wide(const std::string& utf8) {
        int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                       nullptr, 0);
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                            size);
        return wide;
    }

    static std::string CommandLine(const std::vector<std::string>& argv) {
        std::string line;
        for (const std::string& arg : argv) line += (line.empty() ? "" : " ") + Quote(arg);
        return line;
    }

    static bool SameName(const std::string& a, const std::string& b) {
        return CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.data(), static_cast<int>(a.size()),
                              b.data(), static_cast<int>(b.size())) == CSTR_EQUAL;
    }

    // This process's environment with the options applied, as the block
    // CreateProcess takes: NAME=VALUE strings, each ended by a NUL, then one
    // more NUL. Names compare without case, as Windows does.
    static std::string Environment(const ChildOptions& options) {
        std::string block;
        char* strings = GetEnvironmentStringsA();
        for (const char* e = strings; *e; e += std::strlen(e) + 1) {
            std::string entry = e;
            std::string name = entry.substr(0, entry.find('=', 1));
            bool drop = false;
            for (const std::string& u : options.unsetEnv) drop = drop || SameName(u, name);
            for (const std::string& s : options.setEnv)
                drop = drop || SameName(s.substr(0, s.find('=')), name);
            if (!drop) block += entry + '\0';
        }
        FreeEnvironmentStringsA(strings);
        for (const std::string& s : options.setEnv) block += s + '\0';
        return block + '\0';
    }

    void Read(Stream* stream) {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(stream->read, buffer, sizeof buffer, &got, nullptr) && got > 0) {
            std::lock_guard<std::recursive_mutex> lock(mutex_);
            stream->text.append(buffer, got);
            changed_.notify_all();
        }
        std::lock_guard<std::recursive_mutex> lock(mutex_);
        stream->closed = true;
        changed_.notify_all();
    }

    HANDLE process_ = nullptr;
    DWORD pid_ = 0;
    bool exited_ = false;
    bool ignoringCtrlC_ = false;
    mutable std::recursive_mutex mutex_;  // done() of ReadUntil reads out() with it held
    std::condition_variable_any changed_;
    Stream out_;
    Stream err_;
};

}  // namespace hwselftest::testing

#endif  // HWSELFTEST_TESTS_HWCHECK_CHILD_PROCESS_WIN_H
