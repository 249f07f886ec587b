// Progress on standard error: for a stream, frames done, frames per second,
// elapsed time and, when the frame count is known, the time remaining; for a
// still, the step it is in with the share of steps done, once it has run for
// a while. On a terminal one line is rewritten in place, shared by the files
// of a batch; otherwise (when asked for) a line is written every few seconds.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "pipeline/frame_runner.h"

namespace amplexa_cli {

class Progress : public FrameListener {
public:
    using Clock = std::chrono::steady_clock;
    // label: what the line names first (the input, in a batch), or empty.
    // start: when the file's work began (a still's reading comes first).
    Progress(bool enabled, bool terminal, long long frameCount, std::string label = {}, bool still = false,
             Clock::time_point start = Clock::now());
    ~Progress() override;
    void FrameDone() override;  // from any one thread
    void StepStarted(FrameStep step) override;
    // Clears the progress line; the caller prints the summary.
    void Finish();
    double elapsedSeconds() const;

private:
    void Show(const std::string& line);
    void Tick();  // a still's line, kept up to date while a step runs

    bool enabled_, terminal_, still_;
    std::string label_;
    long long total_;
    long long done_ = 0;
    Clock::time_point start_, lastShown_;
    std::mutex mutex_;
    FrameStep step_ = FrameStep::Read;
    bool stepping_ = false, finished_ = false;
    std::condition_variable changed_;
    std::thread ticker_;
};

// One line (without its newline) on standard error, clearing a progress line
// first; the progress line comes back with its next update.
void PrintLine(const std::string& line);

std::string FormatDuration(double seconds);  // "0:07", "1:02:03"

}  // namespace amplexa_cli
