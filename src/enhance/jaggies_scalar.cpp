// Reference jaggy reduction kernels, one sample at a time.
#include "enhance/jaggies_kernels.h"
#include "enhance/scalar_ops.h"

namespace amplexa::enhance {

// The step follows the contour. With l = r = 16, c = 6, u = 20 and d = 0, gx is 0 and gy is 20, so
// lyy and lxy drop out: num is 20 * 400, den is 800, and the step is 0.4 * 10 = 4, added to what
// the accumulator already holds.
void CurvatureRowScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                        std::int16_t* accumulator, int count) {
    using scalar::AddSat;
    using scalar::SubSat;
    for (int i = 0; i < count; ++i) {
        const std::int16_t c = centre[i];
        const std::int16_t l = centre[i - 3], r = centre[i + 3];
        const std::int16_t u = above[i], d = below[i];
        const std::int16_t gxi = SubSat(l, r);
        const std::int16_t gyi = SubSat(u, d);
        const std::int16_t lxxi = SubSat(SubSat(AddSat(l, r), c), c);
        const std::int16_t lyyi = SubSat(SubSat(AddSat(u, d), c), c);
        const std::int16_t lxyi = AddSat(SubSat(SubSat(above[i - 3], above[i + 3]), below[i - 3]), below[i + 3]);
        const float gx = gxi, gy = gyi, lxx = lxxi, lyy = lyyi, lxy = lxyi;
        const float num = (lyy * (gx * gx) + lxx * (gy * gy)) - lxy * (gy * gx);
        const float den = ((gy * gy + gx * gx) + (gy * gy + gx * gx)) + kCurvatureGuard;
        const float r0 = scalar::ApproxReciprocal(den);
        // If r0 has a relative error e, this refinement leaves about e squared: 1/4096 shrinks to
        // roughly 1/16,000,000, before float rounding.
        const float inv = (r0 + r0) - (r0 * den) * r0;
        const float step = (num * inv) * kCurvatureStep;
        accumulator[i] = AddSat(accumulator[i], scalar::RoundToInt16(step));
    }
}

void IncrementRowScalar(const std::int16_t* accAbove, const std::int16_t* accCentre, const std::int16_t* accBelow,
                        const std::int16_t* source, std::int16_t* out, std::int16_t* carry, int count) {
    using scalar::AddSat;
    for (int i = 0; i < count; ++i) {
        const std::int16_t kc = accCentre[i];
        const std::int16_t ku = accAbove[i], kd = accBelow[i];
        const std::int16_t kl = accCentre[i - 3], kr = accCentre[i + 3];
        const std::int16_t kul = accAbove[i - 3], kur = accAbove[i + 3];
        const std::int16_t kdl = accBelow[i - 3], kdr = accBelow[i + 3];
        // 4 kC as a wrapping 16-bit shift.
        const std::int16_t four = static_cast<std::int16_t>(static_cast<std::uint16_t>(kc) << 2);
        // The weights 1, 1, 1, 4 and 1 sum to 8, hence the shift by 3. ku = kd = kl = kc = 8 with
        // kr = -8 gives 48 >> 3 = 6, and as the signs are mixed the increment stays 6.
        const std::int16_t s = static_cast<std::int16_t>(AddSat(AddSat(AddSat(AddSat(ku, kd), kl), four), kr) >> 3);
        const bool positive = kc > 0 && ku > 0 && kd > 0 && kl > 0 && kr > 0 && kul > 0 && kur > 0;
        const bool negative = kc < 0 && ku < 0 && kd < 0 && kl < 0 && kr < 0 && kur < 0 && kdl < 0 && kdr < 0;
        const std::int16_t increment = positive || negative ? 0 : s;
        out[i] = AddSat(source[i], increment);
        // With an increment of 6 and an old carry of 5 the new carry is 3 - 5 = -2. Where the sign
        // test zeroes the increment, the carry is negated.
        carry[i] = scalar::SubSat(increment >> 1, carry[i]);
    }
}

}  // namespace amplexa::enhance
