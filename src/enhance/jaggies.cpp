/*
 * Smooths an image by passing it back and forth between two buffers three times, ending in the
 * second. Each iteration adds curvature steps of the source to an accumulator, fills that field's
 * border, then writes source plus a sign-gated increment to the target and leaves a carry. The two
 * working fields swap roles as well, so the carry of one iteration is what the next one
 * accumulates onto. The row kernels are chosen by instruction set, and SSE2 finishes the rows that
 * AVX2 leaves incomplete.
 */
#include "enhance/jaggies.h"

#include <cstring>

#include "enhance/stage_kernels.h"
#include "enhance/stage_support.h"

namespace amplexa::enhance {
namespace {

// With count = 36 the AVX2 kernel returns 32 and SSE2 takes the last 4 samples. With count = 42 it
// returns 48, which is past count, hence a test with < and not with !=.
void CurvatureRowAvx2WithTail(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                              std::int16_t* accumulator, int count) {
    const int done = CurvatureRowAvx2(above, centre, below, accumulator, count);
    if (done < count) CurvatureRowSse2(above + done, centre + done, below + done, accumulator + done, count - done);
}

// The tail has to start exactly at done: carry is updated in place as (increment >> 1) - carry, so
// a second update of the same sample would cancel the first.
void IncrementRowAvx2WithTail(const std::int16_t* accAbove, const std::int16_t* accCentre,
                              const std::int16_t* accBelow, const std::int16_t* source, std::int16_t* out,
                              std::int16_t* carry, int count) {
    const int done = IncrementRowAvx2(accAbove, accCentre, accBelow, source, out, carry, count);
    if (done < count) {
        IncrementRowSse2(accAbove + done, accCentre + done, accBelow + done, source + done, out + done, carry + done,
                         count - done);
    }
}

}  // namespace

JaggyKernels JaggyKernelsFor(Isa isa) {
    switch (isa) {
        case Isa::kScalar: return {CurvatureRowScalar, IncrementRowScalar};
        case Isa::kSse2: return {CurvatureRowSse2, IncrementRowSse2};
        case Isa::kAvx2: return {CurvatureRowAvx2WithTail, IncrementRowAvx2WithTail};
    }
    return {CurvatureRowSse2, IncrementRowSse2};
}

}  // namespace amplexa::enhance

bool ReduceJaggies(PIXEL_YC_IMAGE_INFO& first, PIXEL_YC_IMAGE_INFO& second) {
    return ReduceJaggiesWith(amplexa::enhance::PreferredIsa(), first, second);
}

bool ReduceJaggiesWith(amplexa::enhance::Isa isa, PIXEL_YC_IMAGE_INFO& first, PIXEL_YC_IMAGE_INFO& second) {
    using namespace amplexa::enhance;
    const int w = first.w;
    const int h = first.h;
    if (w <= 0 || h <= 0) return true;
    if (second.ycp == nullptr || second.w < w || second.h < h) return false;

    // Accumulator and carry fields, zero to start with (padding too).
    PIXEL_YC_IMAGE_INFO firstWork;
    PIXEL_YC_IMAGE_INFO secondWork;
    if (!firstWork.Allocate(w, h) || !secondWork.Allocate(w, h)) return false;
    std::memset(firstWork.mem, 0, static_cast<std::size_t>(firstWork.mem_size));
    std::memset(secondWork.mem, 0, static_cast<std::size_t>(secondWork.mem_size));

    const bool secondIsWider = second.w > w;
    ScopedExtent processedSecond(second, w, h);
    CRingedRows ringOfFirst;
    CRingedRows ringOfSecond;
    // Both rings are readied before any pixel is written, so a failure here comes before the
    // images are processed. What is taken from second at this point is not used; its ring is
    // prepared again once iteration 1 has filled the image.
    if (!ringOfFirst.Prepare(first) || !ringOfSecond.Prepare(second)) return false;

    const JaggyKernels kernels = JaggyKernelsFor(isa);
    const int count = 3 * w;
    constexpr int kIterations = 3;
    for (int iteration = 0; iteration < kIterations; ++iteration) {
        // Iterations 1 and 3: first -> second, accumulating in the second
        // working image; iteration 2 the other way round.
        const bool forward = iteration % 2 == 0;
        PIXEL_YC_IMAGE_INFO& source = forward ? first : second;
        PIXEL_YC_IMAGE_INFO& target = forward ? second : first;
        PIXEL_YC_IMAGE_INFO& accumulator = forward ? secondWork : firstWork;
        PIXEL_YC_IMAGE_INFO& carry = forward ? firstWork : secondWork;
        CRingedRows& ring = forward ? ringOfFirst : ringOfSecond;
        // The source was the target of the previous iteration, so what its ring took from it
        // earlier is out of date.
        if (iteration > 0 && !ring.Prepare(source)) return false;  // cannot fail: the scratch is kept

        // Rows are independent within each pass, so splitting them gives the
        // single-thread result.
#pragma omp parallel for schedule(static)
        for (int y = 0; y < h; ++y) {
            kernels.curvature(ring.Samples(y - 1), ring.Samples(y), ring.Samples(y + 1), accumulator.Samples(y), count);
        }
        // The increment pass reads the accumulator one row and one pixel beyond the image, so all
        // rows must be finished and the border filled before that pass starts.
        accumulator.ReflectBorder();
        // Vector kernels write up to 7 samples past the row; where the second
        // image has pixels of its own there, the reference finishes the row.
        const int vectorCount = VectorSampleCount(count, forward && secondIsWider);
#pragma omp parallel for schedule(static)
        for (int y = 0; y < h; ++y) {
            const short* accAbove = accumulator.Samples(y - 1);
            const short* accCentre = accumulator.Samples(y);
            const short* accBelow = accumulator.Samples(y + 1);
            const short* sourceRow = ring.Samples(y);
            short* out = target.Samples(y);
            short* carried = carry.Samples(y);
            kernels.increment(accAbove, accCentre, accBelow, sourceRow, out, carried, vectorCount);
            if (vectorCount < count) {
                const int v = vectorCount;
                IncrementRowScalar(accAbove + v, accCentre + v, accBelow + v, sourceRow + v, out + v, carried + v,
                                   count - v);
            }
        }
    }
    return true;
}
