// Reference row kernel of the kernel blend: one pixel at a time.
#include <algorithm>
#include <cstdint>

#include "image/kernel_blend_rows.h"

namespace amplexa {
namespace {

void BlendRow(const std::int16_t* map, const std::int16_t* edge, std::int16_t* flat, int groups) {
    for (int x = 0; x < 8 * groups; ++x) {
        int edgeWeight = std::min(4096, static_cast<int>(map[x]));
        if (edgeWeight <= 256) edgeWeight = 0;
        const int flatWeight = 4096 - edgeWeight;
        for (int c = 3 * x; c < 3 * x + 3; ++c) {
            const int blended = (edge[c] * edgeWeight + flat[c] * flatWeight) >> 12;
            flat[c] = static_cast<std::int16_t>(std::min(32767, std::max(-32768, blended)));
        }
    }
}

}  // namespace

const BlendRowKernels kScalarBlendRowKernels = {"scalar", BlendRow};

}  // namespace amplexa
