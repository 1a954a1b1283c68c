// SPDX-License-Identifier: Apache-2.0
#include "hwcheck/system/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <new>

namespace hwcheck {

Progress::Progress(bool enabled) : enabled_(enabled), start_(std::chrono::steady_clock::now()) {
    // Started in the constructor's body, when the members Tick uses are all initialized. When
    // disabled there is no thread, and the public methods return at once.
    if (enabled_) ticker_ = std::thread([this] { Tick(); });
}

Progress::~Progress() {
    if (!enabled_) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the ticker can't miss it between testing stop_ and waiting.
        // The lock is released before the join, because Tick needs it to finish.
        stop_ = true;
        ClearLocked();
    }
    wake_.notify_all();
    ticker_.join();
}

void Progress::SetRun(unsigned long run, unsigned long total) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    run_ = run;
    total_ = total;
    DrawLocked();
}

void Progress::SetActivity(const std::string& activity, std::vector<Phase> phases) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    activity_ = activity;
    phases_ = std::move(phases);
    activityStart_ = std::chrono::steady_clock::now();
    if (activity_.empty())
        ClearLocked();
    else
        DrawLocked();
}

void Progress::SetStatus(std::function<std::string()> status) {
    if (!enabled_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    status_ = std::move(status);
    if (status_)
        DrawLocked();
    else
        ClearLocked();
}

// The mutex stays locked for the whole life of a Pause, which holds off the ticker and the
// setters. Calling a setter from the pausing thread would therefore deadlock.
Progress::Pause::Pause(Progress& progress) : progress_(progress) {
    if (!progress_.enabled_) return;
    progress_.mutex_.lock();
    progress_.ClearLocked();
    progress_.paused_ = true;
}

Progress::Pause::~Pause() {
    if (!progress_.enabled_) return;
    // Buffered output must reach the terminal before the line is drawn again, or it would land on
    // top of it.
    std::fflush(stdout);
    progress_.paused_ = false;
    progress_.DrawLocked();
    progress_.mutex_.unlock();
}

void Progress::Tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // The wait releases the mutex, so setters can run between draws; the destructor's notify
        // cuts it short.
        wake_.wait_for(lock, std::chrono::milliseconds(250));
        if (!stop_) DrawLocked();
    }
}

void Progress::DrawLocked() {
    if (paused_ || stop_ || (activity_.empty() && !status_)) return;
    if (status_) {
        std::string line = "\r\033[K" + status_();
        // The callback runs with the mutex held, often on the ticker thread, so it must not call
        // back into this Progress.
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
        shown_ = true;
        return;
    }
    using Seconds = std::chrono::duration<double>;
    auto now = std::chrono::steady_clock::now();
    double elapsed = Seconds(now - activityStart_).count();
    // Short of memory the line is left as it is: progress is no result.
    std::string what;
    try {
        what = activity_;
        if (!phases_.empty()) AddPhase(what, elapsed);
    } catch (const std::bad_alloc&) {
        return;
    }
    char line[256];

    int n;
    if (run_ == 0)
        n = std::snprintf(line, sizeof line, "\r\033[K%s  %.1f s", what.c_str(), elapsed);
    else if (total_ == 0)
        n = std::snprintf(line, sizeof line, "\r\033[Krun %lu, %.0f s  %s  %.1f s", run_,
                          Seconds(now - start_).count(), what.c_str(), elapsed);
    else
        n = std::snprintf(line, sizeof line, "\r\033[Krun %lu of %lu, %.0f s  %s  %.1f s", run_,
                          total_, Seconds(now - start_).count(), what.c_str(), elapsed);
    if (n <= 0) return;
    // snprintf returns the full length even when it cuts the text: for 300 only the 255 characters
    // in the buffer are written.
    ssize_t ignored = write(STDERR_FILENO, line, std::min<std::size_t>(n, sizeof line - 1));
    (void)ignored;
    shown_ = true;
}

// Needs at least one phase, which DrawLocked checks. With phases of 10 and 30 s, 16 s elapsed is
// in the second phase at 40%; at 50 s it stays there and shows 99%.
void Progress::AddPhase(std::string& what, double elapsed) const {
    double total = 0;
    for (const Phase& phase : phases_) total += phase.seconds;
    std::size_t i = 0;
    for (double end = phases_[0].seconds; i + 1 < phases_.size() && elapsed >= end;)
        end += phases_[++i].seconds;
    if (!phases_[i].label.empty()) what += ": " + phases_[i].label;
    // An estimate: never 100 % before the end.
    int percent = total > 0 ? std::min(99, static_cast<int>(100 * elapsed / total)) : 0;
    what += ", about " + std::to_string(percent) + "%";
}

void Progress::ClearLocked() {
    // Nothing drawn means nothing to erase, so no escape codes are written needlessly.
    if (!shown_) return;
    ssize_t ignored = write(STDERR_FILENO, "\r\033[K", 4);
    (void)ignored;
    shown_ = false;
}

}  // namespace hwcheck
