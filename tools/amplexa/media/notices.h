// The one path of the tool's warnings: every warning, the media code's and the
// command line's, is one line "amplexa: warning: ..." on standard error. A
// warning says what was lost or changed, so no option silences it (-q hides
// progress and summaries only).
#pragma once

#include <string>

namespace amplexa_cli {

void WarnUser(const std::string& text);

// The text as it is safe to show on a terminal: control characters, the C1
// controls and bytes that are not UTF-8 become escapes (\n, \t, \r, \xHH),
// so a file's name can neither forge a line nor send the terminal codes.
std::string ShownSafely(const std::string& text);

// How a whole line reaches standard error: the command line installs its
// console's, which first clears a progress line being shown. Until then lines
// are written straight to standard error.
using ConsoleLineWriter = void (*)(const std::string& line);
void SetConsoleLineWriter(ConsoleLineWriter write);

}  // namespace amplexa_cli
