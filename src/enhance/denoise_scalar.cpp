// Reference noise reduction, one sample at a time.
#include "enhance/denoise_kernels.h"
#include "enhance/scalar_ops.h"

namespace amplexa::enhance {

namespace {

// The pull of one neighbour: d / (1 + (d / K)^2), weighted.
std::int16_t Pull(std::int16_t neighbour, std::int16_t centre, float invK, float weight) {
    const std::int16_t d = scalar::SubSat(neighbour, centre);
    // With invK = 0.05, a difference of 20 gives u = 1, g near 0.5 and an axis pull of 1; a
    // difference of 200 gives u = 10, g near 1/101 and a pull that rounds to 0, so strong edges
    // stay.
    const float u = static_cast<float>(d) * invK;
    const float g = scalar::ApproxReciprocal(u * u + 1.0f);
    return scalar::RoundToInt16((g * static_cast<float>(d)) * weight);
}

}  // namespace

// Each pull is measured from the unchanged centre c, not from the running v, so the order of the
// eight additions matters only where AddSat clips. out must not overlap the source rows: sample i
// + 3 still reads centre[i].
void DenoiseRowScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                      std::int16_t* out, int count, float invK) {
    const float axis = kDenoiseAxisWeight;
    const float diagonal = kDenoiseDiagonalWeight;
    for (int i = 0; i < count; ++i) {
        const std::int16_t c = centre[i];
        std::int16_t v = c;
        v = scalar::AddSat(v, Pull(above[i - 3], c, invK, diagonal));
        v = scalar::AddSat(v, Pull(above[i], c, invK, axis));
        v = scalar::AddSat(v, Pull(above[i + 3], c, invK, diagonal));
        v = scalar::AddSat(v, Pull(centre[i - 3], c, invK, axis));
        v = scalar::AddSat(v, Pull(centre[i + 3], c, invK, axis));
        v = scalar::AddSat(v, Pull(below[i - 3], c, invK, diagonal));
        v = scalar::AddSat(v, Pull(below[i], c, invK, axis));
        v = scalar::AddSat(v, Pull(below[i + 3], c, invK, diagonal));
        out[i] = v;
    }
}

}  // namespace amplexa::enhance
