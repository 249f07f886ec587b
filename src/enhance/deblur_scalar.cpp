// Reference deblurring pass, one sample at a time.
#include <initializer_list>

#include "enhance/deblur_kernels.h"
#include "enhance/scalar_ops.h"

namespace amplexa::enhance {

// Compares each sample with its own channel in the 3 x 3 pixels around it. The rows must be
// readable one pixel beyond both ends, and out must not overlap them, or later samples would read
// neighbours already moved.
void DeblurRowScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                     const std::int16_t* weights, std::int16_t* out, int pixels) {
    using scalar::AddSat;
    using scalar::Saturate16;
    using scalar::SubSat;
    for (int i = 0; i < 3 * pixels; ++i) {
        const std::int16_t c = centre[i];
        std::int16_t mx = c;
        std::int16_t mn = c;
        for (const std::int16_t* row : {above, centre, below}) {
            for (int dx = -3; dx <= 3; dx += 3) {
                const std::int16_t v = row[i + dx];
                mx = v > mx ? v : mx;
                mn = v < mn ? v : mn;
            }
        }
        const std::int16_t spread = SubSat(mx, mn);
        if (spread <= kDeblurSpreadThreshold) {
            out[i] = c;
            continue;
        }
        const std::int16_t band = static_cast<std::int16_t>(spread >> kDeblurBandShift);
        const std::int16_t a = SubSat(c, mn);
        const std::int16_t b = SubSat(mx, c);
        // i restarts at 0 on each call, so the pointers must start on a pixel's first sample.
        const int k = i % 3 == 0 ? kDeblurOvershootLuma : kDeblurOvershootChroma;
        // Down applies clearly nearer the minimum, up nearer the maximum; band is never negative,
        // so both cannot hold.
        const std::int16_t down = b > AddSat(a, band) ? AddSat(a, k) : 0;
        const std::int16_t up = a > AddSat(b, band) ? AddSat(b, k) : 0;
        const std::int32_t w = weights[i / 3];
        // With the shift of 14, weight 8192 turns 40 into 20; 32767 x 32767 gives 65532, hence the
        // saturation.
        const std::int16_t downTerm = Saturate16((w * down) >> kDeblurWeightShift);
        const std::int16_t upTerm = Saturate16((w * up) >> kDeblurWeightShift);
        out[i] = AddSat(SubSat(c, downTerm), upTerm);
    }
}

// runs holds a count, then begin and exclusive end pixels: {1, 16, 48} filters pixels 16 to 47
// only.
void DeblurRunsScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                      const std::int16_t* weights, std::int16_t* out, const std::int32_t* runs) {
    for (int i = 0; i < runs[0]; ++i) {
        const int begin = runs[1 + 2 * i];
        const int s = 3 * begin;
        DeblurRowScalar(above + s, centre + s, below + s, weights + begin, out + s, runs[2 + 2 * i] - begin);
    }
}

}  // namespace amplexa::enhance
