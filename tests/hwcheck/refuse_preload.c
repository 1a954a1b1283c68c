// SPDX-License-Identifier: Apache-2.0
/* Loaded into hwcheck with LD_PRELOAD (glibc): counts the heap requests the
 * program makes from the start of main on and refuses those the environment
 * names, to see hwcheck run out of memory at every one of them.
 *
 *   HWSELFTEST_REFUSE=N        refuse the Nth request (1 for the first)
 *   HWSELFTEST_REFUSE=N+       refuse the Nth and every later one
 *   HWSELFTEST_REFUSE=buffer   refuse every request of 2 MiB (a memory
 *                              test's buffer), nothing else
 *   HWSELFTEST_REFUSE_COUNT=F  at exit, write the number of requests to F
 *   HWSELFTEST_REFUSE_SERVER=1 make no run at first: read lines of
 *                              PLAN<tab>OUT<tab>ERR from standard input and,
 *                              for each, run main in a child process forked
 *                              at this point, with PLAN as HWSELFTEST_REFUSE
 *                              would give it (- for none), its standard
 *                              output and error written to the files OUT and
 *                              ERR, its input /dev/null; then write one line
 *                              to standard output, "exit N" or "signal N".
 *                              Every run starts from the same state at main,
 *                              without loading the program anew (most of what
 *                              a short run costs); a run still going after
 *                              two minutes ends by SIGALRM.
 *
 * malloc, calloc and realloc are replaced; operator new reaches malloc. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/wait.h>

void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);

enum { kBufferBytes = 0x200000 };

static int counting;            /* main has started */
static unsigned long requests;  /* counted since */
static unsigned long refuseAt;  /* 0: none */
static int refuseLater;
static int refuseBuffers;

/* A refusal sets errno as the real allocator does: glibc's own callers
 * (thread creation among them) rely on ENOMEM. */
static int Refuse(size_t size) {
    int refuse;
    if (!counting) return 0;
    ++requests;
    if (refuseBuffers)
        refuse = size == kBufferBytes;
    else
        refuse = refuseAt != 0 && (requests == refuseAt || (refuseLater && requests > refuseAt));
    if (refuse) errno = ENOMEM;
    return refuse;
}

void* malloc(size_t size) { return Refuse(size) ? NULL : __libc_malloc(size); }

void* calloc(size_t count, size_t size) {
    if (count != 0 && size > (size_t)-1 / count) return NULL;
    return Refuse(count * size) ? NULL : __libc_calloc(count, size);
}

void* realloc(void* block, size_t size) {
    if (size != 0 && Refuse(size)) return NULL;
    return __libc_realloc(block, size);
}

static void WriteCount(void) {
    const char* path = getenv("HWSELFTEST_REFUSE_COUNT");
    char text[32];
    int fd, n;
    if (path == NULL) return;
    counting = 0;
    n = snprintf(text, sizeof text, "%lu\n", requests);
    fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    if (write(fd, text, (size_t)n) != n) {}
    close(fd);
}

typedef int (*MainFunction)(int, char**, char**);
static MainFunction realMain;

static void SetPlan(const char* plan) {
    if (plan != NULL && strcmp(plan, "buffer") == 0) {
        refuseBuffers = 1;
    } else if (plan != NULL) {
        char* end = NULL;
        refuseAt = strtoul(plan, &end, 10);
        refuseLater = end != NULL && *end == '+';
    }
}

/* One line of standard input without its newline, read with read(2) (no
 * heap, no stdio: the children start with neither touched); 0 at the end. */
static int ReadLine(char* line, size_t size) {
    size_t n = 0;
    char c;
    for (;;) {
        ssize_t got = read(0, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return n != 0 && n < size;
        if (c == '\n') break;
        if (n + 1 < size) line[n] = c;
        ++n;
    }
    if (n >= size) return 0;
    line[n] = '\0';
    return 1;
}

static int Redirect(const char* path, int fd, int flags) {
    int opened = open(path, flags, 0600);
    if (opened < 0 || dup2(opened, fd) < 0) return -1;
    if (opened != fd) close(opened);
    return 0;
}

/* HWSELFTEST_REFUSE_SERVER: returns in each child (to run main there), in
 * the server only at the end of its input (status 0) or on an error (2). */
static int Serve(int* status) {
    char line[8192];
    while (ReadLine(line, sizeof line)) {
        char* out = strchr(line, '\t');
        char* err = out != NULL ? strchr(out + 1, '\t') : NULL;
        char reply[32];
        int waited, n;
        pid_t child;
        if (err == NULL) break;
        *out++ = '\0';
        *err++ = '\0';
        child = fork();
        if (child < 0) break;
        if (child == 0) {
            if (Redirect("/dev/null", 0, O_RDONLY) != 0 ||
                Redirect(out, 1, O_WRONLY | O_CREAT | O_TRUNC) != 0 ||
                Redirect(err, 2, O_WRONLY | O_CREAT | O_TRUNC) != 0)
                _exit(125);
            SetPlan(strcmp(line, "-") == 0 ? NULL : line);
            alarm(120);
            return 1;
        }
        while (waitpid(child, &waited, 0) < 0) {
            if (errno != EINTR) return *status = 2, 0;
        }
        if (WIFSIGNALED(waited))
            n = snprintf(reply, sizeof reply, "signal %d\n", WTERMSIG(waited));
        else
            n = snprintf(reply, sizeof reply, "exit %d\n", WEXITSTATUS(waited));
        if (write(1, reply, (size_t)n) != n) return *status = 2, 0;
    }
    *status = 0;
    return 0;
}

static int CountingMain(int argc, char** argv, char** envp) {
    const char* server = getenv("HWSELFTEST_REFUSE_SERVER");
    if (server != NULL && strcmp(server, "1") == 0) {
        int status = 0;
        if (!Serve(&status)) return status;
    } else {
        SetPlan(getenv("HWSELFTEST_REFUSE"));
        atexit(WriteCount);
    }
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
