// Reference sharpening, one sample at a time.
#include "enhance/scalar_ops.h"
#include "enhance/sharpen_kernels.h"

namespace amplexa::enhance {

void SharpenRowScalar(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                      std::int16_t* out, int count, float amount) {
    using scalar::AddSat;
    for (int i = 0; i < count; ++i) {
        const std::int16_t c = centre[i];
        // Row sums of the 1-2-1 kernel in saturating 16-bit arithmetic.
        const std::int16_t top = AddSat(AddSat(above[i - 3], above[i + 3]), AddSat(above[i], above[i]));
        const std::int16_t middle = AddSat(AddSat(centre[i - 3], centre[i + 3]), AddSat(c, c));
        const std::int16_t bottom = AddSat(AddSat(below[i - 3], below[i + 3]), AddSat(below[i], below[i]));
        const std::int32_t blur = (top + 2 * middle + bottom) >> 4;  // arithmetic: floors
        const std::int32_t diff = c - blur;
        const float t = scalar::ClampToInt16Range(static_cast<float>(diff) * amount);
        out[i] = AddSat(c, scalar::RoundToInt16(t));
    }
}

}  // namespace amplexa::enhance
