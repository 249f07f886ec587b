/*
 * Keeps one process-wide atomic flag that WarnUser reads at every call, so threads can warn while
 * it changes.
 */
#include "media/notices.h"

#include <atomic>
#include <cstdio>

namespace amplexa_cli {

namespace {
std::atomic<bool> quietWarnings{false};
}  // namespace

void SetQuietWarnings(bool quiet) { quietWarnings = quiet; }

void WarnUser(const std::string& text) {
    if (!quietWarnings) std::fprintf(stderr, "amplexa: warning: %s\n", text.c_str());
}

}  // namespace amplexa_cli
