// Small helpers shared by the test programs: seeded random frames and planes,
// and comparisons that name the first differing pixel.
#pragma once

#include <cstdint>
#include <random>
#include <string>

#include "image/mono_image.h"
#include "image/yc_image.h"

namespace testing_support {

// Fills the w x h rectangle with values uniform in [lo, hi] per sample.
void FillRandom(PIXEL_YC_IMAGE_INFO& image, std::uint32_t seed, int lo = -32768, int hi = 32767);
// Fills the whole owned block (ring and spare pixels included) with one value.
void FillBlock(PIXEL_YC_IMAGE_INFO& image, short value);
void FillRandom(CMonoImage& plane, std::uint32_t seed, int lo = -32768, int hi = 32767);

// Empty when the w x h rectangles are equal, else where and how they differ.
std::string DescribeDifference(const PIXEL_YC_IMAGE_INFO& expected, const PIXEL_YC_IMAGE_INFO& actual);
std::string DescribeDifference(const CMonoImage& expected, const CMonoImage& actual, int rows, int width);

}  // namespace testing_support
