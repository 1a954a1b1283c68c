// SPDX-License-Identifier: Apache-2.0
// The child process on POSIX systems: fork and execve, pipes or the slave
// side of a pseudo-terminal, poll with a deadline, signals.
#ifndef HWSELFTEST_TESTS_HWCHECK_CHILD_PROCESS_POSIX_H
#define HWSELFTEST_TESTS_HWCHECK_CHILD_PROCESS_POSIX_H

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace hwselftest::testing {

// Pseudo-terminals stand in for a user's terminal.
constexpr bool kChildTerminals = true;

// The CPUs this process may run on.
inline std::vector<int> ThisProcessCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> cpus;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
    return cpus;
}

class Child {
public:
    using Clock = std::chrono::steady_clock;

    explicit Child(const ChildOptions& options) {
        int outFd[2];
        int errFd[2];
        OpenChannel(options.stdoutTerminal, outFd);
        OpenChannel(options.stderrTerminal, errFd);
        std::vector<std::string> env = Environment(options);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(outFd[1], STDOUT_FILENO);
            dup2(errFd[1], STDERR_FILENO);
            int devnull = open("/dev/null", O_RDONLY);
            dup2(devnull, STDIN_FILENO);
            if (options.cpus) {
                cpu_set_t set;
                CPU_ZERO(&set);
                for (int cpu : *options.cpus) CPU_SET(cpu, &set);
                if (sched_setaffinity(0, sizeof set, &set) != 0) _exit(127);
            }
            if (options.lockLimit) {
                rlimit limit{*options.lockLimit, *options.lockLimit};
                if (setrlimit(RLIMIT_MEMLOCK, &limit) != 0) _exit(127);
                // Out of the bounding set, CAP_IPC_LOCK (14) is not among
                // the capabilities a root process gets at execve.
                if (geteuid() == 0 && prctl(PR_CAPBSET_DROP, 14, 0, 0, 0) != 0) _exit(127);
            }
            std::vector<char*> args;
            for (const std::string& a : options.argv) args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            std::vector<char*> envp;
            for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
            envp.push_back(nullptr);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(outFd[1]);
        close(errFd[1]);
        out_.fd = outFd[0];
        err_.fd = errFd[0];
    }

    ~Child() {
        if (!exited_) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
        for (Stream* s : {&out_, &err_})
            if (s->fd >= 0) close(s->fd);
    }

    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    const std::string& out() const { return out_.text; }
    const std::string& err() const { return err_.text; }

    // What Ctrl-C at a terminal does: SIGINT.
    void Interrupt() { kill(pid_, SIGINT); }
    // What timeout, systemd and container runtimes send.
    void Terminate() { kill(pid_, SIGTERM); }

    // Reads until done() holds or the deadline passes; false on timeout or
    // when the child closed its output before done() held.
    bool ReadUntil(const std::function<bool()>& done, double seconds) {
        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
        while (!done()) {
            if (out_.fd < 0 && err_.fd < 0) return false;
            if (!Pump(deadline)) return false;
        }
        return true;
    }

    // Reads everything and waits for the exit. Returns the exit status, or
    // 128 + the signal that ended the child, or -1 on timeout (child killed).
    int Wait(double seconds) {
        auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                           std::chrono::duration<double>(seconds));
        while (out_.fd >= 0 || err_.fd >= 0)
            if (!Pump(deadline)) return -1;
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        exited_ = true;
        if (WIFEXITED(status)) return WEXITSTATUS(status);
        if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
        return -1;
    }

private:
    struct Stream {
        int fd = -1;
        std::string text;
    };

    static void OpenChannel(bool terminal, int fds[2]) {
        if (!terminal) {
            if (pipe2(fds, O_CLOEXEC) != 0) std::abort();
            return;
        }
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) std::abort();
        int slave = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) std::abort();
        fds[0] = master;
        fds[1] = slave;
    }

    static std::vector<std::string> Environment(const ChildOptions& options) {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            std::string name = entry.substr(0, entry.find('='));
            bool drop = false;
            for (const std::string& u : options.unsetEnv) drop = drop || u == name;
            for (const std::string& s : options.setEnv)
                drop = drop || s.substr(0, s.find('=')) == name;
            if (!drop) env.push_back(entry);
        }
        env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
        return env;
    }

    // One read from whichever stream has data; false on timeout.
    bool Pump(Clock::time_point deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[2] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}};
        int n = poll(fds, 2, static_cast<int>(left.count()));
        if (n < 0 && errno == EINTR) return true;
        if (n <= 0) return false;
        Stream* streams[2] = {&out_, &err_};
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got > 0) {
                streams[i]->text.append(buffer, static_cast<std::size_t>(got));
            } else {
                // End of file on a pipe; EIO on a terminal whose slave closed.
                close(streams[i]->fd);
                streams[i]->fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    bool exited_ = false;
    Stream out_;
    Stream err_;
};

}  // namespace hwselftest::testing

#endif  // HWSELFTEST_TESTS_HWCHECK_CHILD_PROCESS_POSIX_H
