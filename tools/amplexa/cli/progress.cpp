#include "cli/progress.h"

#include <cstdio>

namespace amplexa_cli {

namespace {

// The terminal has one progress line, whichever file last updated it.
std::mutex consoleMutex;
const Progress* lineOwner = nullptr;

void ClearLineLocked() {
    if (!lineOwner) return;
    std::fputs("\r\033[K", stderr);
    lineOwner = nullptr;
}

const char* StepName(FrameStep step) {
    switch (step) {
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
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::string FormatDuration(double seconds) {
    long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
    return text;
}

Progress::Progress(bool enabled, bool terminal, long long frameCount, std::string label, bool still)
    : enabled_(enabled), terminal_(terminal), still_(still), label_(std::move(label)), total_(frameCount),
      start_(std::chrono::steady_clock::now()), lastShown_(start_) {}

Progress::~Progress() { Finish(); }

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::FrameDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!enabled_ || still_) return;
    const auto now = std::chrono::steady_clock::now();
    const auto interval = terminal_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(5000);
    if (now - lastShown_ < interval) return;
    lastShown_ = now;
    const double elapsed = elapsedSeconds();
    const double fps = elapsed > 0 ? done_ / elapsed : 0;
    char line[160];
    if (total_ > 0) {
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
// filter step. Quick stills show none of them.
void Progress::StepStarted(FrameStep step) {
    if (!enabled_ || !still_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto wait = terminal_ ? std::chrono::milliseconds(500) : std::chrono::milliseconds(5000);
    if (std::chrono::steady_clock::now() - start_ < wait) return;
    const int index = step == FrameStep::ToHost     ? 1
                      : step == FrameStep::FromHost ? 3
                      : step == FrameStep::Write    ? 4
                                                    : 2;
    constexpr int kSteps = 4;
    char line[160];
    std::snprintf(line, sizeof(line), "step %d/%d (%d %%): %s  elapsed %s", index, kSteps, (index - 1) * 100 / kSteps,
                  StepName(step), FormatDuration(elapsedSeconds()).c_str());
    Show(line);
}

void Progress::Show(const std::string& text) {
    const std::string line = label_.empty() ? text : label_ + ": " + text;
    std::lock_guard<std::mutex> lock(consoleMutex);
    if (terminal_) {
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        lineOwner = this;
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    std::fflush(stderr);
}

void Progress::Finish() {
    std::lock_guard<std::mutex> lock(consoleMutex);
    if (lineOwner == this) ClearLineLocked();
}

}  // namespace amplexa_cli
