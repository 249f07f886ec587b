// What the running process holds and has used, as the system counts it: for
// tests and benchmarks that watch memory kept between calls and processor
// time spent while nothing is asked of the filter.
#pragma once

#include <cstddef>

namespace amplexa {

// Memory of the process's own, in bytes: on Windows its committed private
// memory (its commit charge; under wine, the anonymous memory in use), natively
// its resident pages less those shared with files. 0 when it cannot be read.
std::size_t ProcessPrivateBytes();

// Processor time of all the process's threads so far (user and kernel), in seconds.
double ProcessCpuSeconds();

}  // namespace amplexa
