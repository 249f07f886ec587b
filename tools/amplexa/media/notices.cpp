#include "media/notices.h"

#include <atomic>
#include <cstdio>

namespace amplexa_cli {

namespace {

void WriteStraight(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
}

std::atomic<ConsoleLineWriter> consoleLine{WriteStraight};

}  // namespace

void SetConsoleLineWriter(ConsoleLineWriter write) { consoleLine = write ? write : WriteStraight; }

void WarnUser(const std::string& text) { consoleLine.load()("amplexa: warning: " + text); }

}  // namespace amplexa_cli
