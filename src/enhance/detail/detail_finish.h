// The last step of every detail kernel, from a pixel's 32-bit sum on: shared by
// the instruction-set files so that all round and clamp alike.
#pragma once

#include <cstdint>

#include "enhance/detail/detail_kernels.h"

namespace amplexa::enhance {
namespace {

[[gnu::always_inline]] inline std::int16_t FinishDetailPixel(std::uint32_t weightedSum, int x,
                                                             const DetailRowArgs& a) {
    const std::int32_t base = a.luma[kDetailRadius][x];
    const std::int32_t sum = a.tapSums[x];
    // Wrapping 32-bit arithmetic, as the vector lanes do it.
    const auto acc = static_cast<std::int32_t>(weightedSum - static_cast<std::uint32_t>(sum) * static_cast<std::uint32_t>(base));
    const std::int32_t t = (acc >> kDetailTapShift) + ((acc >> (kDetailTapShift - 1)) & 1);
    const std::int32_t delta = (t * a.strength + (1 << (kDetailStrengthShift - 1))) >> kDetailStrengthShift;
    std::int32_t out = base + delta;
    const std::int32_t lo = a.lo[x];
    const std::int32_t hi = a.hi[x];
    if (out < lo) out = lo;
    if (out > hi) out = hi;
    return static_cast<std::int16_t>(out);
}

}  // namespace
}  // namespace amplexa::enhance
