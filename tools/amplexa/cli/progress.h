// Progress of a stream on standard error: frames done, frames per second,
// elapsed time and, when the frame count is known, the time remaining. On a
// terminal one line is rewritten in place; otherwise (when asked for) a line
// is written every few seconds.
#pragma once

#include <chrono>
#include <mutex>
#include <string>

#include "frames/frame_runner.h"

namespace amplexa_cli {

class Progress : public FrameListener {
public:
    Progress(bool enabled, bool terminal, long long frameCount);
    void FrameDone() override;  // from any one thread
    // Clears the progress line; the caller prints the summary.
    void Finish();
    double elapsedSeconds() const;

private:
    void Show();

    bool enabled_, terminal_;
    long long total_;
    long long done_ = 0;
    std::chrono::steady_clock::time_point start_, lastShown_;
    bool shown_ = false;
    std::mutex mutex_;
};

std::string FormatDuration(double seconds);  // "0:07", "1:02:03"

}  // namespace amplexa_cli
