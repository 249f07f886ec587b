// Row kernels of one deblurring pass. A row is `pixels` pixels of interleaved
// Y, Cb, Cr samples; `weights` holds one map value per pixel. Vector kernels work
// on blocks of 8 pixels (three vectors of 8 samples, starting at a Y, a Cr and a
// Cb sample) and stop at the first vector that starts past the row's samples:
// they read source rows from sample -3 to ((3 pixels + 7) & ~7) + 2, weights up to
// ((pixels + 7) & ~7) - 1, and may write up to 7 samples past the row.
#pragma once

#include <cstdint>

namespace amplexa::enhance {

using DeblurRowFn = void (*)(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                             const std::int16_t* weights, std::int16_t* out, int pixels);

void DeblurRowScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                     const std::int16_t* weights, std::int16_t* out, int pixels);
void DeblurRowSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                   const std::int16_t* weights, std::int16_t* out, int pixels);
// Only whole blocks of 16 pixels within the row (weights read up to the last
// pixel of the block); returns the pixels written, the rest is left to SSE2.
int DeblurRowAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                  const std::int16_t* weights, std::int16_t* out, int pixels);

// A sample moves only where its 3 x 3 spread exceeds this.
constexpr int kDeblurSpreadThreshold = 160;
constexpr int kDeblurBandShift = 3;
constexpr int kDeblurOvershootLuma = 128;
constexpr int kDeblurOvershootChroma = 16;
constexpr int kDeblurWeightShift = 14;

}  // namespace amplexa::enhance
