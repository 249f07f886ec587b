#include "enhance/deblur.h"

#include "enhance/stage_kernels.h"

namespace amplexa::enhance {

namespace {

void DeblurRowAvx2WithTail(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                           const std::int16_t* weights, std::int16_t* out, int pixels) {
    const int done = DeblurRowAvx2(above, centre, below, weights, out, pixels);
    if (done < pixels) {
        const int s = 3 * done;
        DeblurRowSse2(above + s, centre + s, below + s, weights + done, out + s, pixels - done);
    }
}

}  // namespace

DeblurRowFn DeblurRowFor(Isa isa) {
    switch (isa) {
        case Isa::kScalar: return DeblurRowScalar;
        case Isa::kSse2: return DeblurRowSse2;
        case Isa::kAvx2: return DeblurRowAvx2WithTail;
    }
    return DeblurRowSse2;
}

DeblurRunsFn DeblurRunsFor(Isa isa) {
    switch (isa) {
        case Isa::kScalar: return DeblurRunsScalar;
        case Isa::kSse2: return DeblurRunsSse2;
        case Isa::kAvx2: return DeblurRunsAvx2;
    }
    return DeblurRunsSse2;
}

namespace {

// exactWidth: the destination has no pixels of its own past `width`, so the
// vector kernel may run into its spare pixels; otherwise the vector kernel
// takes whole 8-pixel blocks and the reference the rest.
void RunPass(DeblurRowFn row, const CRingedRows& source, PIXEL_YC_IMAGE_INFO& destination, const CMonoImage& map,
             int width, int height, bool exactWidth) {
    const int vectorPixels = exactWidth ? width : width & ~7;
#pragma omp parallel for schedule(static)
    for (int y = 0; y < height; ++y) {
        const short* above = source.Samples(y - 1);
        const short* centre = source.Samples(y);
        const short* below = source.Samples(y + 1);
        short* out = destination.Samples(y);
        row(above, centre, below, map.Row(y), out, vectorPixels);
        if (vectorPixels < width) {
            const int s = 3 * vectorPixels;
            DeblurRowScalar(above + s, centre + s, below + s, map.Row(y) + vectorPixels, out + s,
                            width - vectorPixels);
        }
    }
}

}  // namespace
}  // namespace amplexa::enhance

bool Deblur(PIXEL_YC_IMAGE_INFO& a, PIXEL_YC_IMAGE_INFO& b, const CMonoImage& edgeMap, int passes) {
    return DeblurWith(amplexa::enhance::PreferredIsa(), a, b, edgeMap, passes);
}

bool DeblurWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& a, PIXEL_YC_IMAGE_INFO& b, const CMonoImage& edgeMap,
                int passes) {
    using namespace amplexa::enhance;
    const int width = a.w;
    const int height = a.h;
    if (passes > 0 && width > 0 && height > 0) {
        if (b.ycp == nullptr || b.w < width || b.h < height) return false;
        if (edgeMap.pixels == nullptr || edgeMap.width < width || edgeMap.height < height) return false;

        // A wider B keeps its own pixels past the processed width: its ring
        // lies at its own edges and the passes write only the processed area.
        const bool bIsWider = b.w > width;
        // Both rings' scratch rows are had before the first pass, so a later
        // re-fill cannot fail half-way.
        CRingedRows ringOfA;
        CRingedRows ringOfB;
        if (!ringOfB.Prepare(b)) return false;
        if (passes >= 2 && !ringOfA.Prepare(a)) return false;

        const DeblurRowFn row = DeblurRowFor(isa);
        for (int pass = 1; pass <= passes; ++pass) {
            const bool odd = pass % 2 == 1;
            PIXEL_YC_IMAGE_INFO& source = odd ? b : a;
            PIXEL_YC_IMAGE_INFO& destination = odd ? a : b;
            CRingedRows& ring = odd ? ringOfB : ringOfA;
            if (pass > 1 && !ring.Prepare(source)) return false;  // cannot fail: the scratch is kept
            RunPass(row, ring, destination, edgeMap, width, height, odd || !bIsWider);
        }
        if (passes % 2 == 1) return true;
        return b.CopyTo(a, true);
    }
    // No pass ran (or only empty ones): A takes B when the last destination
    // would have been B.
    if (passes > 0 && passes % 2 == 1) return true;
    return b.CopyTo(a, true);
}
