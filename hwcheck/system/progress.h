// SPDX-License-Identifier: Apache-2.0
// The progress line on a terminal's standard error: what runs, for how
// long, which run of a soak it is and, for the slow memory tests, about how
// far they are (an estimate from the time they should take). Redrawn by a ticker thread a few
// times a second, so that a test that takes long still shows time passing.
// Disabled entirely when standard error is not a terminal.
#ifndef HWCHECK_SYSTEM_PROGRESS_H
#define HWCHECK_SYSTEM_PROGRESS_H

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hwcheck {

// A stretch of a step: what runs ("random (test 5 of 9)", or empty for the
// whole step) and for about how many seconds.
struct Phase {
    std::string label;
    double seconds = 0;
};

class Progress {
public:
    explicit Progress(bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool enabled() const { return enabled_; }

    // "run 3 of 10" or "run 3" (total 0: no fixed count).
    void SetRun(unsigned long run, unsigned long total);
    // What is running now; empty hides the line. With phases, the line
    // also names the phase the time spent so far falls in and the share of
    // the expected time that has passed; the last phase lasts to the end.
    void SetActivity(const std::string& activity, std::vector<Phase> phases = {});
    // A line made afresh at every redraw, in place of the activity, its
    // elapsed time and the run; nullptr goes back to the activity. Called
    // on the ticker thread, so it must read only what may be read there.
    void SetStatus(std::function<std::string()> status);

    // Clears the line for the duration of a write to a terminal standard
    // output, which shares the screen with it.
    class Pause {
    public:
        explicit Pause(Progress& progress);
        ~Pause();
        Pause(const Pause&) = delete;
        Pause& operator=(const Pause&) = delete;

    private:
        Progress& progress_;
    };

private:
    void Tick();
    void DrawLocked();
    // The current phase and share of the activity, appended to what.
    void AddPhase(std::string& what, double elapsed) const;
    void ClearLocked();

    const bool enabled_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool paused_ = false;
    bool shown_ = false;
    unsigned long run_ = 0;
    unsigned long total_ = 0;
    std::string activity_;
    std::vector<Phase> phases_;
    std::function<std::string()> status_;
    std::chrono::steady_clock::time_point activityStart_;
    std::thread ticker_;
};

}  // namespace hwcheck

#endif  // HWCHECK_SYSTEM_PROGRESS_H
