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

static int CountingMain(int argc, char** argv, char** envp) {
    const char* plan = getenv("HWSELFTEST_REFUSE");
    if (plan != NULL && strcmp(plan, "buffer") == 0) {
        refuseBuffers = 1;
    } else if (plan != NULL) {
        char* end = NULL;
        refuseAt = strtoul(plan, &end, 10);
        refuseLater = end != NULL && *end == '+';
    }
    atexit(WriteCount);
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
