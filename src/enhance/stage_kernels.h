// The row kernel each stage uses for an instruction set (the AVX2 entries carry
// their SSE2 tail). Tests drive single rows through these.
#pragma once

#include "enhance/deblur_kernels.h"
#include "enhance/denoise_kernels.h"
#include "enhance/enhance_isa.h"
#include "enhance/jaggies_kernels.h"
#include "enhance/sharpen_kernels.h"

namespace amplexa::enhance {

struct JaggyKernels {
    CurvatureRowFn curvature;
    IncrementRowFn increment;
};

DenoiseRowFn DenoiseRowFor(Isa isa);
SharpenRowFn SharpenRowFor(Isa isa);
DeblurRowFn DeblurRowFor(Isa isa);
DeblurRunsFn DeblurRunsFor(Isa isa);
JaggyKernels JaggyKernelsFor(Isa isa);

}  // namespace amplexa::enhance
