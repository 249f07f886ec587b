// Which vector instruction sets the running processor offers. Every stage's
// dispatcher asks once and fills its function table from the answer; SSE2 is the
// floor of both builds, so only the wider sets are queried.
#pragma once

namespace amplexa {

struct CpuFeatures {
    bool avx2 = false;
};

// Detected once, on first use; safe to call from any thread.
const CpuFeatures& DetectedCpuFeatures();

}  // namespace amplexa
