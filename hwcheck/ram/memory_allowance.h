// SPDX-License-Identifier: Apache-2.0
// How much memory 'hwcheck ram' may take: the least of the figures that
// bound it, each named so that a refusal can say which one binds.
//
//  - MemAvailable less what is kept back for the system and the other
//    processes (KeptBack);
//  - each cgroup level's limit less its use, less what is kept back of it;
//  - the largest single mapping this process can make now (a 32-bit
//    process's address space is fragmented by its libraries: about 2.5 GiB
//    in one piece on Linux, less under wine), and RLIMIT_AS less the
//    address space in use, each less what the run maps after the test
//    memory (its threads' stacks). A refusal proposes 1/16 less than the
//    mapping allows: each run's libraries lie elsewhere (address space
//    randomisation), and so does its largest hole.
//
// The test memory is one mapping: a 32-bit build is offered the largest
// piece it can map rather than several, so offsets stay offsets into one
// range and the regions of the threads stay one split; the 64-bit build
// exists for more.
#ifndef HWCHECK_RAM_MEMORY_ALLOWANCE_H
#define HWCHECK_RAM_MEMORY_ALLOWANCE_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hwcheck/ram/cgroup_memory.h"

namespace hwcheck {

// What is kept back of a figure of free memory: 1/32 of it, at least
// 64 MiB. Taking all of MemAvailable would reclaim every cache and leave
// the out-of-memory killer to choose; filling a cgroup to its limit leaves
// nothing for the process's own threads and buffers.
std::uint64_t KeptBack(std::uint64_t figure);

struct AllowanceInputs {
    std::optional<std::uint64_t> memAvailable;
    CgroupMemory cgroup;
    std::optional<std::uint64_t> largestMapping;    // measured where it matters (32-bit)
    std::optional<std::uint64_t> addressLimitLeft;  // RLIMIT_AS less what is mapped
    std::uint64_t addressReserve = 0;               // mapped after the test memory
    std::uint64_t page = 4096;
};

// One figure that bounds the memory, and what hwcheck may take under it.
struct MemoryBound {
    std::string text;        // "MemAvailable 20.8 GiB less 666 MiB kept back"
    std::uint64_t most = 0;  // whole pages
    std::uint64_t proposalMargin = 0;  // kept off a size proposed for another run
};

struct MemoryAllowance {
    std::vector<MemoryBound> bounds;
    std::size_t binding = 0;  // the bound with the least
    std::uint64_t most() const { return bounds.empty() ? 0 : bounds[binding].most; }
    // "hwcheck may take 19.4 GiB (the least of: ...)"
    std::string Explain() const;
};

// No figure of free memory (neither MemAvailable nor a cgroup's headroom;
// the address space alone says nothing of it) gives no allowance.
std::optional<MemoryAllowance> ComputeAllowance(const AllowanceInputs& inputs);

// A percentage of what hwcheck may take, in whole pages (100 is all of it).
std::uint64_t ShareOf(double percent, std::uint64_t most, std::uint64_t page);

// The refusal of a size above the allowance: what was asked, the figures,
// and a --size that would be taken.
struct Refusal {
    std::string error;
    std::string remedy;
};
Refusal RefuseSize(const std::string& asked, std::uint64_t bytes,
                   const MemoryAllowance& allowance);

// The size a --size text asks for, against what hwcheck may take: a
// percentage is of the allowance (so 100% is all of it), bytes are rounded
// up to whole pages (said in a note), and more than the allowance is
// refused with the figures.
struct SizeChoice {
    std::uint64_t bytes = 0;
    std::vector<std::string> notes;
    std::optional<Refusal> refusal;
};
SizeChoice ChooseSize(const std::string& asked, const MemoryAllowance& allowance,
                      std::uint64_t page);

// The largest size up to upTo (in steps of granule) for which canMap holds,
// or 0: upTo when it maps whole, else a binary search, canMap taken to hold
// for every size below one that maps.
std::uint64_t LargestMappable(const std::function<bool(std::uint64_t)>& canMap,
                              std::uint64_t upTo, std::uint64_t granule);

// Sets in.largestMapping: the largest mapping canMap allows, probed up to
// the least of the memory figures plus in.addressReserve (whether the
// address space binds below the memory is all that matters, so a 64-bit
// process needs one probe). Nothing is set when it maps that whole.
void AddLargestMapping(AllowanceInputs& in, const std::function<bool(std::uint64_t)>& canMap,
                       std::uint64_t granule);

// RLIMIT_AS (nothing: unlimited) less the address space mapped now.
std::optional<std::uint64_t> AddressLimitLeft(std::optional<std::uint64_t> limit,
                                              std::uint64_t mapped);

// A "Key:   1234 kB" line of /proc/self/status or /proc/meminfo, in bytes.
std::optional<std::uint64_t> KibField(std::string_view text, std::string_view key);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_MEMORY_ALLOWANCE_H
