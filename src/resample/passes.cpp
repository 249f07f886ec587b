#include "resample/passes.h"

#include "platform/cpu_features.h"

namespace amplexa {

int StagingSliceSize(int sourceWidth) { return 2 * ((((sourceWidth + 1) / 2 + 1) * 48 + 127) & ~127); }

namespace {

constexpr ResamplePasses kScalar = {"scalar", HorizontalPassScalar, VerticalPassScalar, HorizontalGroupsScalar, VerticalPassRowScalar};
constexpr ResamplePasses kSse2 = {"sse2", HorizontalPassSse2, VerticalPassSse2, HorizontalGroupsSse2, VerticalPassRowSse2};
constexpr ResamplePasses kAvx2 = {"avx2", HorizontalPassAvx2, VerticalPassAvx2, HorizontalGroupsAvx2, VerticalPassRowAvx2};

struct Variants {
    ResamplePasses list[3];
    int count = 0;
};

const Variants& DetectedVariants() {
    static const Variants variants = [] {
        Variants v;
        v.list[v.count++] = kScalar;
        v.list[v.count++] = kSse2;
        if (DetectedCpuFeatures().avx2) v.list[v.count++] = kAvx2;
        return v;
    }();
    return variants;
}

}  // namespace

const ResamplePasses& SelectedResamplePasses() {
    const Variants& v = DetectedVariants();
    return v.list[v.count - 1];
}

const ResamplePasses* AvailableResamplePasses(int* count) {
    const Variants& v = DetectedVariants();
    *count = v.count;
    return v.list;
}

}  // namespace amplexa
