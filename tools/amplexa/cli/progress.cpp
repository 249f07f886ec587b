/*
 * Draws progress and message lines on standard error for streams and stills. A stream is driven by
 * FrameDone, which counts frames and now and then draws a line itself; a still is driven by
 * StepStarted, which records the step and leaves the drawing to a thread running Tick. Both routes
 * end in Show, which shares one console lock and one line owner with PrintLine, so a message first
 * wipes a half-written line. The object's own mutex is taken before the console lock where both
 * are held, and Finish stops the thread before it clears the line.
 */
#include "cli/progress.h"

#include <cstdio>
#include <system_error>

#include "media/notices.h"

namespace amplexa_cli {

namespace {

// The terminal has one progress line, whichever file last updated it.
std::mutex consoleMutex;
// Guarded by consoleMutex, and null while no progress line is on screen. It is only compared,
// never dereferenced.
const Progress* lineOwner = nullptr;

// The caller must already hold consoleMutex; it is not recursive, so locking it here would
// deadlock PrintLine and Finish.
void ClearLineLocked() {
    if (!lineOwner) return;
    std::fputs("\r\033[K", stderr);
    lineOwner = nullptr;
}

const char* StepName(FrameStep step) {
    switch (step) {
    case FrameStep::Read: return "reading";
    case FrameStep::ToHost: return "into host values";
    case FrameStep::Filter: return "filtering";
    case FrameStep::FilterAlpha: return "filtering the alpha";
    case FrameStep::FromHost: return "out of host values";
    case FrameStep::Write: return "writing";
    }
    return "";
}

}  // namespace

void PrintLine(const std::string& line) {
    std::lock_guard<std::mutex> lock(consoleMutex);
    ClearLineLocked();
    std::fprintf(stderr, "%s\n", ShownSafely(line).c_str());
    std::fflush(stderr);
}

std::string FormatDuration(double seconds) {
    // Rounds to the nearest second before splitting, so 59.6 becomes 60 and reads "1:00", not
    // "0:60".
    long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
    return text;
}

Progress::Progress(bool enabled, bool terminal, long long frameCount, std::string label, bool still,
                   Clock::time_point start)
    : enabled_(enabled), terminal_(terminal), still_(still), label_(std::move(label)), total_(frameCount),
      start_(start), lastShown_(start) {}

Progress::~Progress() { Finish(); }

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

void Progress::FrameDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!enabled_ || still_) return;
    const auto now = std::chrono::steady_clock::now();
    const auto interval = terminal_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(5000);
    // Frames that arrive within the interval are only counted. As lastShown_ begins at the start
    // time, a short stream may draw nothing.
    if (now - lastShown_ < interval) return;
    lastShown_ = now;
    const double elapsed = elapsedSeconds();
    const double fps = elapsed > 0 ? done_ / elapsed : 0;
    char line[160];
    if (total_ > 0) {
        // With 100 of 400 frames done in 20 seconds, the rate is 5 fps and 300 / 5 leaves "1:00".
        // More frames than announced give zero, not a negative time.
        const double remaining = fps > 0 && total_ > done_ ? (total_ - done_) / fps : 0;
        std::snprintf(line, sizeof(line), "frame %lld/%lld  %.1f fps  elapsed %s  remaining %s", done_, total_,
                      fps, FormatDuration(elapsed).c_str(), FormatDuration(remaining).c_str());
    } else {
        std::snprintf(line, sizeof(line), "frame %lld  %.1f fps  elapsed %s", done_, fps,
                      FormatDuration(elapsed).c_str());
    }
    Show(line);
}

// A still's steps in the order they run; the alpha's filtering is part of the
// filter step. The line comes once the still has taken a while, and then
// follows the steps and the time.
void Progress::StepStarted(FrameStep step) {
    if (!enabled_ || !still_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return;
    step_ = step;
    stepping_ = true;
    // One thread serves all the steps. If it could not be started, the next step tries again.
    if (!ticker_.joinable()) {
        try {
            ticker_ = std::thread(&Progress::Tick, this);
        } catch (const std::system_error&) {
            // No line then; the still itself goes on.
        }
    }
    // Wakes Tick so that a new step can show without waiting out the interval.
    changed_.notify_all();
}

void Progress::Tick() {
    const auto interval = terminal_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(5000);
    const auto quiet = terminal_ ? std::chrono::milliseconds(500) : std::chrono::milliseconds(5000);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // The wait releases mutex_, letting StepStarted and Finish in. An early wake-up merely
        // redraws sooner.
        changed_.wait_for(lock, interval);
        if (finished_) return;
        if (!stepping_ || Clock::now() - start_ < quiet) continue;
        // Both filter steps fall through to 3. The percentage counts completed steps, so writing,
        // step 5, shows (5 - 1) * 100 / 5 = 80.
        const int index = step_ == FrameStep::Read       ? 1
                          : step_ == FrameStep::ToHost   ? 2
                          : step_ == FrameStep::FromHost ? 4
                          : step_ == FrameStep::Write    ? 5
                                                         : 3;
        constexpr int kSteps = 5;
        char line[160];
        std::snprintf(line, sizeof(line), "step %d/%d (%d %% done): %s  elapsed %s", index, kSteps,
                      (index - 1) * 100 / kSteps, StepName(step_), FormatDuration(elapsedSeconds()).c_str());
        Show(line);
    }
}

void Progress::Show(const std::string& text) {
    const std::string line = ShownSafely(label_.empty() ? text : label_ + ": " + text);
    std::lock_guard<std::mutex> lock(consoleMutex);
    if (terminal_) {
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        // Set only on a terminal, so plain log lines are never followed by an attempt to erase
        // them.
        lineOwner = this;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void Progress::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
        changed_.notify_all();
    }
    // Joined with mutex_ released, because Tick must take it again to see finished_. A second
    // call, as from the destructor, finds nothing to join.
    if (ticker_.joinable()) ticker_.join();
    std::lock_guard<std::mutex> lock(consoleMutex);
    if (lineOwner == this) ClearLineLocked();
}

}  // namespace amplexa_cli
