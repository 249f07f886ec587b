// Where amplexa finds the filter module when it is not named: relative to its
// own executable, in the build tree and in an installed tree alike.
#pragma once

#include <string>
#include <vector>

namespace amplexa_cli {

// The places looked at, in order, for an executable in the given directory:
// beside it (the build tree's bin/), then ../lib/amplexa/ (an installed
// PREFIX/bin/amplexa with PREFIX/lib/amplexa/grandel2.so).
std::vector<std::string> ModuleCandidates(const std::string& executableDirectory);

// The first of the candidates for this process's executable that exists;
// throws a Failure naming every place looked at when none does.
std::string FindModule();

}  // namespace amplexa_cli
