// The nine settings the frame procedure reads, as one consistent reading.
#pragma once

#include <cstdint>

struct FilterSettings {
    std::int32_t width = 0;  // the output size
    std::int32_t height = 0;
    std::int32_t edgeKernel = 0;  // kernel numbers 0 .. 6 (others act as 3)
    std::int32_t flatKernel = 0;
    std::int32_t noiseReduction = 0;
    std::int32_t sharpness = 0;   // per cent
    std::int32_t deblurring = 0;  // passes
    std::int32_t smoothing = 0;   // jaggy reduction, on when nonzero
    std::int32_t detail = 0;      // learned detail restoration, per cent; 0 is off
};
