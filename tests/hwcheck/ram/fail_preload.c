// SPDX-License-Identifier: Apache-2.0
/* Loaded into hwcheck with LD_PRELOAD (glibc): counts the calls hwcheck
 * makes, from the start of main on, of the C library's functions that reach
 * the kernel for files, memory, threads and CPUs, and fails the one the
 * environment names, or sends the process a signal just before it.
 *
 *   HWSELFTEST_FAIL=N          the Nth call fails (1 for the first)
 *   HWSELFTEST_SIGNAL_AT=N     kill(getpid(), HWSELFTEST_SIGNAL) (a number,
 *                              2 by default) just before the Nth call, as a
 *                              Ctrl-C from outside would come
 *   HWSELFTEST_FAIL_LOG=F      at exit, the name of every call counted, one
 *                              a line, to F
 *
 * A failed call does what the kernel's refusal would: -1 (or the function's
 * own failure value) with an errno that fits the call: EIO for files,
 * ENOMEM for memory, EAGAIN for a thread, EINVAL for CPUs. A write through
 * a stdio stream fails for real: the stream's descriptor is made /dev/full's
 * first, so that the stream's error state is what a full disk leaves, and
 * stays so; a read through one, as reading a directory does. Standard
 * error (descriptor 2) is left alone: it is where hwcheck says why it
 * stopped. */
#define _GNU_SOURCE
/* Both names of each call are defined here (open and open64, ...): a
 * 32-bit build with 64-bit file offsets would make them one. */
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

static int counting;             /* main has started */
static unsigned long calls;      /* counted since */
static unsigned long failAt;     /* 0: none */
static unsigned long signalAt;   /* 0: none */
static int signalNumber = SIGINT;
enum { kLogged = 1 << 16 };
static const char* logged[kLogged];

/* Counts a call; true when it is the one to fail. */
static int Fails(const char* name) {
    unsigned long n;
    if (!counting) return 0;
    n = __atomic_add_fetch(&calls, 1, __ATOMIC_SEQ_CST);
    if (n <= kLogged) logged[n - 1] = name;
    if (n == signalAt) kill(getpid(), signalNumber);
    return n == failAt;
}

#define REAL(name) ((__typeof__(&name))dlsym(RTLD_NEXT, #name))

/* Files. */
static int OpenFails(const char* name) {
    if (!Fails(name)) return 0;
    errno = EIO;
    return 1;
}

int open(const char* path, int flags, ...) {
    va_list args;
    mode_t mode;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
    if (OpenFails("open")) return -1;
    return REAL(open)(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    va_list args;
    mode_t mode;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
    if (OpenFails("open")) return -1;
    return REAL(open64)(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
    va_list args;
    mode_t mode;
    va_start(args, flags);
    mode = (mode_t)va_arg(args, int);
    va_end(args);
    if (OpenFails("openat")) return -1;
    return REAL(openat)(dir, path, flags, mode);
}

FILE* fopen(const char* path, const char* mode) {
    if (OpenFails("fopen")) return NULL;
    return REAL(fopen)(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    if (OpenFails("fopen")) return NULL;
    return REAL(fopen64)(path, mode);
}

int mkstemp(char* name) {
    if (OpenFails("mkstemp")) return -1;
    return REAL(mkstemp)(name);
}

int mkstemp64(char* name) {
    if (OpenFails("mkstemp")) return -1;
    return REAL(mkstemp64)(name);
}

FILE* fdopen(int fd, const char* mode) {
    if (!Fails("fdopen")) return REAL(fdopen)(fd, mode);
    errno = ENOMEM;
    return NULL;
}

int fchmod(int fd, mode_t mode) {
    if (OpenFails("fchmod")) return -1;
    return REAL(fchmod)(fd, mode);
}

ssize_t read(int fd, void* buffer, size_t size) {
    if (OpenFails("read")) return -1;
    return REAL(read)(fd, buffer, size);
}

ssize_t pread(int fd, void* buffer, size_t size, off_t offset) {
    if (OpenFails("pread")) return -1;
    return REAL(pread)(fd, buffer, size, offset);
}

ssize_t pread64(int fd, void* buffer, size_t size, off64_t offset) {
    if (OpenFails("pread")) return -1;
    return REAL(pread64)(fd, buffer, size, offset);
}

ssize_t write(int fd, const void* buffer, size_t size) {
    if (fd == 2 || !OpenFails("write")) return REAL(write)(fd, buffer, size);
    return -1;
}

int fsync(int fd) {
    if (OpenFails("fsync")) return -1;
    return REAL(fsync)(fd);
}

int rename(const char* from, const char* to) {
    if (OpenFails("rename")) return -1;
    return REAL(rename)(from, to);
}

/* A stdio stream's writes: made to fail in the kernel. */
static void StreamFails(FILE* stream, const char* name) {
    int fd = stream ? fileno(stream) : -1;
    int full;
    if (fd < 0 || fd == 2 || !Fails(name)) return;
    full = REAL(open)("/dev/full", O_WRONLY | O_CLOEXEC, 0);
    if (full < 0) return;
    dup2(full, fd);
    REAL(close)(full);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    StreamFails(stream, "fwrite");
    return REAL(fwrite)(data, size, count, stream);
}

int fputs(const char* text, FILE* stream) {
    StreamFails(stream, "fputs");
    return REAL(fputs)(text, stream);
}

int fflush(FILE* stream) {
    StreamFails(stream, "fflush");
    return REAL(fflush)(stream);
}

int fclose(FILE* stream) {
    StreamFails(stream, "fclose");
    return REAL(fclose)(stream);
}

/* A stdio stream's reads: made to fail in the kernel too, the descriptor
 * made a directory's, which cannot be read (EISDIR). */
size_t fread(void* data, size_t size, size_t count, FILE* stream) {
    int fd = stream ? fileno(stream) : -1;
    if (fd >= 0 && Fails("fread")) {
        int dir = REAL(open)("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
        if (dir >= 0) {
            dup2(dir, fd);
            REAL(close)(dir);
        }
    }
    return REAL(fread)(data, size, count, stream);
}

/* Memory. */
void* mmap(void* address, size_t size, int protection, int flags, int fd, off_t offset) {
    if (!Fails("mmap")) return REAL(mmap)(address, size, protection, flags, fd, offset);
    errno = ENOMEM;
    return MAP_FAILED;
}

void* mmap64(void* address, size_t size, int protection, int flags, int fd, off64_t offset) {
    if (!Fails("mmap")) return REAL(mmap64)(address, size, protection, flags, fd, offset);
    errno = ENOMEM;
    return MAP_FAILED;
}

int mlock(const void* address, size_t size) {
    if (!Fails("mlock")) return REAL(mlock)(address, size);
    errno = ENOMEM;
    return -1;
}

int madvise(void* address, size_t size, int advice) {
    if (!Fails("madvise")) return REAL(madvise)(address, size, advice);
    errno = ENOMEM;
    return -1;
}

int setrlimit(__rlimit_resource_t resource, const struct rlimit* limit) {
    if (!Fails("setrlimit")) return REAL(setrlimit)(resource, limit);
    errno = EPERM;
    return -1;
}

/* Threads and CPUs. */
int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
    if (Fails("pthread_create")) return EAGAIN;
    return REAL(pthread_create)(thread, attributes, start, argument);
}

int pthread_setaffinity_np(pthread_t thread, size_t size, const cpu_set_t* set) {
    if (Fails("pthread_setaffinity_np")) return EINVAL;
    return REAL(pthread_setaffinity_np)(thread, size, set);
}

int sched_getaffinity(pid_t pid, size_t size, cpu_set_t* set) {
    if (!Fails("sched_getaffinity")) return REAL(sched_getaffinity)(pid, size, set);
    errno = EINVAL;
    return -1;
}

int sigaction(int number, const struct sigaction* action, struct sigaction* old) {
    if (!Fails("sigaction")) return REAL(sigaction)(number, action, old);
    errno = EINVAL;
    return -1;
}

int pthread_sigmask(int how, const sigset_t* set, sigset_t* old) {
    if (Fails("pthread_sigmask")) return EINVAL;
    return REAL(pthread_sigmask)(how, set, old);
}

static void WriteLog(void) {
    const char* path = getenv("HWSELFTEST_FAIL_LOG");
    FILE* log;
    unsigned long i, n;
    counting = 0;
    if (path == NULL || (log = REAL(fopen)(path, "w")) == NULL) return;
    n = calls < kLogged ? calls : kLogged;
    for (i = 0; i < n; ++i) {
        REAL(fputs)(logged[i] ? logged[i] : "?", log);
        REAL(fputs)("\n", log);
    }
    REAL(fclose)(log);
}

typedef int (*MainFunction)(int, char**, char**);
static MainFunction realMain;

static unsigned long Number(const char* name) {
    const char* text = getenv(name);
    return text ? strtoul(text, NULL, 10) : 0;
}

static int CountingMain(int argc, char** argv, char** envp) {
    failAt = Number("HWSELFTEST_FAIL");
    signalAt = Number("HWSELFTEST_SIGNAL_AT");
    if (Number("HWSELFTEST_SIGNAL")) signalNumber = (int)Number("HWSELFTEST_SIGNAL");
    atexit(WriteLog);
    counting = 1;
    return realMain(argc, argv, envp);
}

typedef int (*StartFunction)(MainFunction, int, char**, void (*)(void), void (*)(void),
                             void (*)(void), void*);

int __libc_start_main(MainFunction main, int argc, char** argv, void (*init)(void),
                      void (*fini)(void), void (*rtldFini)(void), void* stackEnd) {
    StartFunction start = (StartFunction)dlsym(RTLD_NEXT, "__libc_start_main");
    realMain = main;
    return start(CountingMain, argc, argv, init, fini, rtldFini, stackEnd);
}
