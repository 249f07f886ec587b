#include "cli/progress.h"

#include <cstdio>

namespace amplexa_cli {

std::string FormatDuration(double seconds) {
    long s = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof(text), "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof(text), "%ld:%02ld", s / 60, s % 60);
    return text;
}

Progress::Progress(bool enabled, bool terminal, long long frameCount)
    : enabled_(enabled), terminal_(terminal), total_(frameCount), start_(std::chrono::steady_clock::now()),
      lastShown_(start_) {}

double Progress::elapsedSeconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void Progress::FrameDone() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++done_;
    if (!enabled_) return;
    const auto now = std::chrono::steady_clock::now();
    const auto interval = terminal_ ? std::chrono::milliseconds(250) : std::chrono::milliseconds(5000);
    if (now - lastShown_ < interval) return;
    lastShown_ = now;
    Show();
}

void Progress::Show() {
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
    if (terminal_)
        std::fprintf(stderr, "\r%s\033[K", line);
    else
        std::fprintf(stderr, "%s\n", line);
    std::fflush(stderr);
    shown_ = true;
}

void Progress::Finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (enabled_ && terminal_ && shown_) std::fprintf(stderr, "\r\033[K");
}

}  // namespace amplexa_cli
