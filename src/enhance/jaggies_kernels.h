// Row kernels of jaggy reduction. Row layout and read/write reach as for the
// noise reduction kernels: neighbour rows are read from sample -3 to
// ((count + 7) & ~7) + 2, up to 7 samples past count may be written.
#pragma once

#include <cstdint>

namespace amplexa::enhance {

// accumulator[i] += curvature step of the source at sample i (saturating).
using CurvatureRowFn = void (*)(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                                std::int16_t* accumulator, int count);
// From the ring-filled accumulator rows: out = source + increment, and
// carry := (increment >> 1) - carry.
using IncrementRowFn = void (*)(const std::int16_t* accAbove, const std::int16_t* accCentre,
                                const std::int16_t* accBelow, const std::int16_t* source, std::int16_t* out,
                                std::int16_t* carry, int count);

void CurvatureRowScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                        std::int16_t* accumulator, int count);
void CurvatureRowSse2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                      std::int16_t* accumulator, int count);
// Whole 16-sample groups within count rounded up to 8; returns samples done.
int CurvatureRowAvx2(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                     std::int16_t* accumulator, int count);

void IncrementRowScalar(const std::int16_t* accAbove, const std::int16_t* accCentre, const std::int16_t* accBelow,
                        const std::int16_t* source, std::int16_t* out, std::int16_t* carry, int count);
void IncrementRowSse2(const std::int16_t* accAbove, const std::int16_t* accCentre, const std::int16_t* accBelow,
                      const std::int16_t* source, std::int16_t* out, std::int16_t* carry, int count);
int IncrementRowAvx2(const std::int16_t* accAbove, const std::int16_t* accCentre, const std::int16_t* accBelow,
                     const std::int16_t* source, std::int16_t* out, std::int16_t* carry, int count);

constexpr float kCurvatureStep = 0.4f;
constexpr float kCurvatureGuard = 1e-8f;

}  // namespace amplexa::enhance
