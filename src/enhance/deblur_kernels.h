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

// One pass over runs of a row: `runs` is a count, then the first and
// past-the-last pixel of each run (in increasing order). Only the runs'
// pixels are written, as the row kernels write them, so a run whose length is
// not a multiple of 16 pixels may be written up to 7 samples past its end.
// One call per row spares the per-call work of the row kernels on the short
// runs of an edge map.
using DeblurRunsFn = void (*)(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                              const std::int16_t* weights, std::int16_t* out, const std::int32_t* runs);

void DeblurRunsScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                      const std::int16_t* weights, std::int16_t* out, const std::int32_t* runs);
void DeblurRunsSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                    const std::int16_t* weights, std::int16_t* out, const std::int32_t* runs);
void DeblurRunsAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                    const std::int16_t* weights, std::int16_t* out, const std::int32_t* runs);

// A sample moves only where its 3 x 3 spread exceeds this.
constexpr int kDeblurSpreadThreshold = 160;
constexpr int kDeblurBandShift = 3;
constexpr int kDeblurOvershootLuma = 128;
constexpr int kDeblurOvershootChroma = 16;
constexpr int kDeblurWeightShift = 14;

}  // namespace amplexa::enhance
