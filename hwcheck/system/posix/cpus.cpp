// SPDX-License-Identifier: Apache-2.0
// The affinity mask and thread binding through the Linux scheduler calls.
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "hwcheck/system/cpus.h"

namespace hwcheck {
namespace {

struct CpuSetDeleter {
    void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};
using CpuSet = std::unique_ptr<cpu_set_t, CpuSetDeleter>;

// CPU_ALLOC gives NULL when memory is out.
CpuSet AllocateCpuSet(int count) {
    CpuSet set(CPU_ALLOC(count));
    if (!set) throw std::bad_alloc();
    return set;
}

}  // namespace

std::vector<int> AllowedCpus(std::string* error) {
    // The kernel refuses a mask smaller than its own, so grow until it fits.
    for (int count = 1024; count <= kMaxCpu + 1; count *= 2) {
        CpuSet set = AllocateCpuSet(count);
        std::size_t size = CPU_ALLOC_SIZE(count);
        CPU_ZERO_S(size, set.get());
        if (sched_getaffinity(0, size, set.get()) == 0) {
            std::vector<int> cpus;
            for (int cpu = 0; cpu < count; ++cpu)
                if (CPU_ISSET_S(cpu, size, set.get())) cpus.push_back(cpu);
            return cpus;
        }
        if (errno != EINVAL) break;
    }
    *error = std::string("cannot read the CPU affinity of this process: ") + std::strerror(errno);
    return {};
}

std::optional<std::string> BindThisThread(int cpu) {
    CpuSet set = AllocateCpuSet(cpu + 1);
    std::size_t size = CPU_ALLOC_SIZE(cpu + 1);
    CPU_ZERO_S(size, set.get());
    CPU_SET_S(cpu, size, set.get());
    // The kernel moves the thread before the call returns.
    if (int rc = pthread_setaffinity_np(pthread_self(), size, set.get()); rc != 0) {
        return rc == EINVAL ? "the system does not let a thread run on it (offline, or "
                              "outside this process's cgroup)"
                            : std::string("cannot bind a thread to it: ") + std::strerror(rc);
    }
    return std::nullopt;
}

int CurrentCpu() { return sched_getcpu(); }

}  // namespace hwcheck
