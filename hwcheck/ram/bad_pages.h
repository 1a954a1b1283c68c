// SPDX-License-Identifier: Apache-2.0
// The physical pages that held faults, as the lines that keep them out of
// use: GRUB's badram address,mask pairs (the memory map GRUB hands the
// kernel leaves them out) and the kernel's memmap=size$address parameters
// (the kernel reserves them itself). Both take whole pages; faults in one
// page are one entry, and neighbouring pages merge.
//
// A physical address is known only where the pagemap shows frame numbers
// (CAP_SYS_ADMIN); without that the pagemap reads frame 0, which means "not
// shown", never page 0: such faults give no line.
#ifndef HWCHECK_RAM_BAD_PAGES_H
#define HWCHECK_RAM_BAD_PAGES_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace hwcheck {

// A run of bad pages: [start, start + bytes).
struct BadRange {
    std::uint64_t start = 0;
    std::uint64_t bytes = 0;
};

// The bad physical addresses (nothing: unknown) as sorted runs of whole
// pages, neighbours merged.
std::vector<BadRange> BadRanges(const std::vector<std::optional<std::uint64_t>>& physical,
                                std::uint64_t page);

// The argument of GRUB's badram command (and of GRUB_BADRAM):
// "0x12345000,0xfffffffffffff000,0x...": each run as aligned blocks of a
// power of two pages, one address,mask pair each. Empty without ranges.
std::string GrubBadram(const std::vector<BadRange>& ranges);

// One "memmap=4K$0x12345000" per run, as the kernel reads it.
std::vector<std::string> MemmapParameters(const std::vector<BadRange>& ranges);

// The same for a GRUB configuration file, where $ starts a variable:
// "memmap=4K\$0x12345000" on a linux line of grub.cfg.
std::string GrubEscaped(const std::string& parameter);

// The summary's lines about the bad pages: which they are and how to keep
// them out of use; `unknown` faults had no physical address. None when there
// is nothing to say.
std::vector<std::string> BadPagesAdvice(const std::vector<BadRange>& ranges,
                                        std::uint64_t unknown);

}  // namespace hwcheck

#endif  // HWCHECK_RAM_BAD_PAGES_H
