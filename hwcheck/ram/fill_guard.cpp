// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/ram/fill_guard.h"

#include <vector>

#include "hwcheck/ram/memory_allowance.h"
#include "hwcheck/ram/size.h"

namespace hwcheck {
namespace {

// Adds up the bytes that the filling threads report and judges from time to time whether finishing
// the fill would leave too little memory. The constructor sets a floor for each figure it finds at
// the start; Filled counts and lets one thread through to Check, which reads the figures again and
// looks up their floors by name. A figure that fails sets the stop flag, which every later call of
// Filled sees.
const char kMemAvailable[] = "MemAvailable";

// The same text is the key of the floor and part of the reason, so both sides must build it here.
std::string LevelName(const CgroupLevel& level) {
    return "the headroom of the cgroup " + level.directory + " (" + level.limitFile +
           " less its use)";
}

}  // namespace

FillGuard::FillGuard(std::uint64_t toFill, std::uint64_t checkEvery, const MemoryNow& start,
                     MemoryReader reader)
    : toFill_(toFill), checkEvery_(checkEvery ? checkEvery : 1), reader_(std::move(reader)),
      nextCheck_(checkEvery_) {
    if (start.memAvailable) floors_.push_back({kMemAvailable, KeptBack(*start.memAvailable) / 2});
    for (const CgroupLevel& level : start.cgroup.levels)
        floors_.push_back({LevelName(level), KeptBack(level.headroom()) / 2});
}

std::optional<std::uint64_t> FillGuard::FloorOf(const std::string& name) const {
    for (const Figure& figure : floors_)
        if (figure.name == name) return figure.floor;
    return std::nullopt;
}

bool FillGuard::Filled(std::uint64_t bytes) {
    // fetch_add returns the old total, so the thread's own bytes are added again to get the new
    // one.
    std::uint64_t filled = filled_.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    if (stopped()) return false;
    std::uint64_t next = nextCheck_.load(std::memory_order_relaxed);
    if (filled < next) return true;
    // One thread checks; the others go on filling meanwhile.
    std::unique_lock<std::mutex> lock(checking_, std::try_to_lock);
    if (!lock.owns_lock()) return !stopped();
    // Counts from the total reached, not from the old mark: with checks every 64 MiB and 80 MiB
    // filled, the next is due at 144.
    nextCheck_.store(filled + checkEvery_, std::memory_order_relaxed);
    return Check(filled);
}

bool FillGuard::Check(std::uint64_t filled) {
    const std::uint64_t left = filled < toFill_ ? toFill_ - filled : 0;
    MemoryNow now = reader_();
    auto judge = [&](const std::string& name, std::uint64_t figure) {
        // A cgroup that was not there at the start (the process moved)
        // keeps the least reserve.
        std::uint64_t floor = FloorOf(name).value_or(KeptBack(0) / 2);
        // Clamped at 0, as the unsigned difference would wrap: 6 GiB free with 8 still to fill
        // leaves 0, not a huge number.
        std::uint64_t after = figure > left ? figure - left : 0;
        if (after >= floor) return true;
        std::lock_guard<std::mutex> lock(reasonMutex_);
        if (reason_.empty())
            reason_ = "other processes took memory while hwcheck filled its own: " + name +
                      " is " + FormatBytes(figure) + " now, with " + FormatBytes(left) + " of " +
                      FormatBytes(toFill_) + " still to fill, which would leave " +
                      FormatBytes(after) + ", less than the " + FormatBytes(floor) +
                      " hwcheck keeps for the system at the least";
        // Set after the reason is written, so a thread that sees stopped() finds the text there.
        stopped_.store(true, std::memory_order_release);
        return false;
    };
    bool fine = true;
    if (now.memAvailable) fine = judge(kMemAvailable, *now.memAvailable) && fine;
    for (const CgroupLevel& level : now.cgroup.levels)
        fine = judge(LevelName(level), level.headroom()) && fine;
    return fine;
}

std::string FillGuard::Reason() const {
    std::lock_guard<std::mutex> lock(reasonMutex_);
    return reason_;
}

}  // namespace hwcheck
