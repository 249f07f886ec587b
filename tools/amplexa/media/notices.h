// Warnings the media code gives the user: one line each on standard error,
// "amplexa: warning: ...", unless the run was asked to be quiet.
#pragma once

#include <string>

namespace amplexa_cli {

void SetQuietWarnings(bool quiet);
void WarnUser(const std::string& text);

}  // namespace amplexa_cli
