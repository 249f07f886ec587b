// Row kernels of sharpening (unsharp mask against the 3 x 3 binomial blur). Row
// layout and read/write reach as for the noise reduction kernels: sources are
// read from sample -3 to ((count + 7) & ~7) + 2, up to 7 samples past count may
// be written.
#pragma once

#include <cstdint>

namespace amplexa::enhance {

using SharpenRowFn = void (*)(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                              std::int16_t* out, int count, float amount);

void SharpenRowScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                      std::int16_t* out, int count, float amount);
void SharpenRowSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                    std::int16_t* out, int count, float amount);
// Whole 16-sample groups within count rounded up to 8; returns samples written.
int SharpenRowAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                   std::int16_t* out, int count, float amount);

}  // namespace amplexa::enhance
