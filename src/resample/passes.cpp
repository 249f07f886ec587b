/*
 * Splits the two resampling passes among threads and picks the instruction set that runs them.
 * Templates wrap a set's group and run entries into whole passes: the horizontal one shares out
 * groups of four rows, the vertical one single target rows. The resulting tables are gathered
 * once, on first use, in a list ordered from scalar to widest, which both accessors read.
 */
#include "resample/passes.h"

#include <cstddef>
#include <cstdint>

#include "platform/cpu_features.h"

namespace amplexa {

// Pixel pairs rounded up plus one extra, 48 bytes each, rounded up to 128 and doubled: width 5
// gives 4 pairs, 192 bytes, then 256, so 512.
int StagingSliceSize(int sourceWidth) { return 2 * ((((sourceWidth + 1) / 2 + 1) * 48 + 127) & ~127); }

namespace {

// The whole passes of every set, slice t of n, from its group and row entries.
template <ResampleGroupsPass kGroups>
void HorizontalPass(const TPassParams& params, void* destination, const void* source, int thread, int threadCount) {
    const int groups = (params.sourceHeight + 3) / 4;
    // A thread's end is the next one's start, so shares neither overlap nor leave gaps: 10 rows
    // make 3 groups, which two threads split as 0 and 1..2.
    const int firstGroup = groups * thread / threadCount;
    const int endGroup = groups * (thread + 1) / threadCount;
    if (firstGroup >= endGroup) return;
    const std::ptrdiff_t firstRow = static_cast<std::ptrdiff_t>(params.rowStride) * 4 * firstGroup;
    kGroups(params, static_cast<std::uint8_t*>(destination) + firstRow, static_cast<const std::uint8_t*>(source) + firstRow,
            firstGroup, endGroup, thread);
}

template <ResampleRunsPass kRuns>
void VerticalPass(const TPassParams& params, void* destination, const void* source, int thread, int threadCount) {
    const int firstRow = params.targetHeight * thread / threadCount;
    const int endRow = params.targetHeight * (thread + 1) / threadCount;
    const auto* in = static_cast<const std::uint8_t*>(source);
    const std::uint8_t* lastRow = in + static_cast<std::ptrdiff_t>(params.rowStride) * (params.sourceHeight - 1);
    const std::int32_t wholeRow[3] = {1, 0, params.targetWidth};
    for (int y = firstRow; y < endRow; ++y) {
        // Needs a filled vertical table, which is empty when the heights are equal.
        const int firstPair = params.verticalTable.entries[y].offset / params.verticalPairStride;
        kRuns(params, static_cast<std::uint8_t*>(destination) + static_cast<std::ptrdiff_t>(params.rowStride) * y,
              in + static_cast<std::ptrdiff_t>(params.verticalPairStride) * firstPair, lastRow, y, wholeRow);
    }
}

// Runs one after another through the reference's one-run entry.
template <ResampleRowPass kRow>
void VerticalRunsByRow(const TPassParams& params, void* outRow, const void* firstPairRow, const void* lastRow, int y,
                       const std::int32_t* runs) {
    for (int i = 0; i < runs[0]; ++i) {
        // Runs are stored as begin and end, but the row entry takes a start and a length: {2, 0,
        // 8, 16, 20} gives (0, 8) and (16, 4).
        kRow(params, outRow, firstPairRow, lastRow, y, runs[1 + 2 * i], runs[2 + 2 * i] - runs[1 + 2 * i]);
    }
}

template <ResampleGroupsPass kGroups, ResampleRunsPass kRuns>
constexpr ResamplePasses PassesOf(const char* name) {
    return {name, HorizontalPass<kGroups>, VerticalPass<kRuns>, kGroups, kRuns};
}

constexpr ResamplePasses kScalar =
    PassesOf<HorizontalGroupsScalar, VerticalRunsByRow<VerticalPassRowScalar>>("scalar");
constexpr ResamplePasses kSse2 = PassesOf<HorizontalGroupsSse2, VerticalPassRunsSse2>("sse2");
constexpr ResamplePasses kAvx2 = PassesOf<HorizontalGroupsAvx2, VerticalPassRunsAvx2>("avx2");

struct Variants {
    ResamplePasses list[3];
    int count = 0;
};

const Variants& DetectedVariants() {
    static const Variants variants = [] {
        Variants v;
        v.list[v.count++] = kScalar;
        v.list[v.count++] = kSse2;
        // Appended last because selection takes the final entry, and only where the processor can
        // run it.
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
