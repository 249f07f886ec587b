// Row kernels of noise reduction. A row is `count` interleaved Y, Cb, Cr samples;
// the same-channel neighbours of sample i are i - 3 and i + 3 in the rows above,
// at and below. Vector kernels work on groups of 8 samples, so they read each
// source row from sample -3 up to ((count + 7) & ~7) + 2 and may write up to 7
// samples past count.
#pragma once

#include <cstdint>

namespace amplexa::enhance {

using DenoiseRowFn = void (*)(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                              std::int16_t* out, int count, float invK);

void DenoiseRowScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                      std::int16_t* out, int count, float invK);
void DenoiseRowSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                    std::int16_t* out, int count, float invK);
// Only whole groups of 16 samples that end within count rounded up to 8;
// returns the number of samples written (the rest is left to the SSE2 kernel).
int DenoiseRowAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                   std::int16_t* out, int count, float invK);

// Weights of the diffusion step.
constexpr float kDenoiseAxisWeight = 0.1f;
constexpr float kDenoiseDiagonalWeight = 0.1f * 0.707f;

}  // namespace amplexa::enhance
