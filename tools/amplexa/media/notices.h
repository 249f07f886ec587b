// Warnings the media code gives the user: one line each on standard error,
// "amplexa: warning: ...", unless the run was asked to be quiet.
#pragma once

#include <string>

namespace amplexa_cli {

void SetQuietWarnings(bool quiet);
void WarnUser(const std::string& text);

// The text as it is safe to show on a terminal: control characters, the C1
// controls and bytes that are not UTF-8 become escapes (\n, \t, \r, \xHH),
// so a file's name can neither forge a line nor send the terminal codes.
std::string ShownSafely(const std::string& text);

}  // namespace amplexa_cli
