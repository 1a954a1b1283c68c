// SPDX-License-Identifier: Apache-2.0
// What the faults of a whole run are, seen across algorithms and regions.
//
// The engine judges each fault in one algorithm over one region: own address
// calls a word that holds another word's own-address value, and holds its
// own once rewritten, an address fault (two addresses reaching one cell).
// A data bit that failed in the same way leaves the same trace there: bit k
// wrong in the word at A reads as the own-address value of A ^ 2^k. The
// solid and walking marches tell them apart. They write one value to every
// word (walking: one per block), so an alias shows in them as a word holding
// the other word's pattern, a difference of the whole word (or of the two
// walking bits), never of bit k alone; a failing data bit k shows there as
// bit k. So an own-address address fault is taken as a data fault when a
// solid or walking march found a data fault whose differing bits are some
// of its own.
//
// The host gives every thread's result to one classifier, so a partner in
// another thread's region is judged as one in the same region. The counts
// are the engine's, of every fault; the judgement across algorithms can
// only be made for the faults the engine stored (the first of each thread
// and algorithm, kKeptFaults of them): the rest keep the engine's kind.
#ifndef HWCHECK_RAM_FAULT_KINDS_H
#define HWCHECK_RAM_FAULT_KINDS_H

#include <cstddef>
#include <cstdint>
#include <set>
#include <vector>

#include "hwselftest_ram.h"

namespace hwcheck {

// Faults the engine stores per thread and algorithm, for the judgement
// across algorithms; the outputs list fewer of them.
inline constexpr std::size_t kKeptFaults = 256;

struct FaultKinds {
    std::uint64_t data = 0;     // data faults, those taken from address faults included
    std::uint64_t address = 0;  // address faults that stay so
    std::uint64_t copies = 0;   // block move's copies of a wrong word
    std::uint64_t addressTakenAsData = 0;  // of data: own address's aliases the marches disowned
    std::uint64_t dataBits[64] = {};       // data faults in which bit b differed
    std::uint64_t dataBitMask = 0;
    std::uint64_t addressLines[64] = {};   // address faults in which address bit b differed
    std::uint64_t addressLineMask = 0;
};

class FaultClassifier {
public:
    // One thread's result for one algorithm (each algorithm is a separate
    // result: the host starts a fresh one per step).
    void Add(int algorithm, const hwselftest_ram_result& result);

    // Whether the marches seen so far make this address fault a data fault.
    bool TakenAsData(const hwselftest_ram_fault& fault) const;

    // The counts with every judgement made so far: call it once every
    // algorithm has run.
    FaultKinds Kinds() const;

private:
    FaultKinds engine_;  // the engine's own counts
    // The address faults own address stored, for the judgement at the end
    // (at most kAddressFaultsKept, which a run of many threads and passes
    // could otherwise grow without end).
    std::vector<hwselftest_ram_fault> addressFaults_;
    // The differing bits of the data faults the solid and walking marches
    // stored (distinct values, at most kMarchMasksKept).
    std::set<std::uint64_t> marchMasks_;
};

}  // namespace hwcheck

#endif  // HWCHECK_RAM_FAULT_KINDS_H
