// Row kernels of the edge map and of the 3 x 3 plane passes, one table per
// instruction set: edge_map_scalar.cpp (the reference, always present),
// edge_map_sse2.cpp (the baseline of both builds) and edge_map_avx2.cpp
// (entered only when the processor has AVX2). All tables give identical results.
//
// Every kernel covers `groups` groups of 8 consecutive elements from element 0,
// so it computes up to 7 elements past the width of its rows; those land in the
// spare elements and are meaningless. 3 x 3 kernels read their input rows from
// element -1 to element 8 * groups. Plane rows (luma, map, output) start on
// 16-byte boundaries; YC sample rows may lie anywhere.
//
// Arithmetic is exact signed 16-bit lane arithmetic: (+) and (-) saturate to
// -32768 .. 32767, and |a (-) b| saturates too (|-32768| is 32767).
#pragma once

#include <cstdint>

namespace amplexa {

struct EdgeKernels {
    const char* name;
    // luma[x] = Y of pixel x >> 2; samples holds y, cb, cr of each pixel.
    void (*extractLumaRow)(const std::int16_t* samples, std::int16_t* luma, int groups);
    // out[x] = edge value of centre[x]: 0, 256, ... 4096.
    void (*measureEdgesRow)(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                            std::int16_t* out, int groups);
    // out[x] = minimum of the 3 x 3 neighbourhood.
    void (*erodeRow)(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                     std::int16_t* out, int groups);
    // out[x] = (A + 2B + (A (+) B)) >> 4 with A from the row above, B from the own row.
    void (*smoothRow)(const std::int16_t* above, const std::int16_t* centre, std::int16_t* out, int groups);

    // The same as measureEdgesRow for luma planes, whose values lie in
    // -8192 .. 8191 (Y >> 2): no difference the measure takes can saturate.
    void (*measureLumaRow)(const std::int16_t* above, const std::int16_t* centre, const std::int16_t* below,
                           std::int16_t* out, int groups);
    // The same as smoothRow for eroded edge measures, whose values lie in
    // 0 .. 4096: the sum fits 16 unsigned bits once halved.
    void (*smoothMeasureRow)(const std::int16_t* above, const std::int16_t* centre, std::int16_t* out, int groups);
};

extern const EdgeKernels kScalarEdgeKernels;
extern const EdgeKernels kSse2EdgeKernels;
extern const EdgeKernels kAvx2EdgeKernels;

// The fastest table the processor runs, chosen once.
const EdgeKernels& SelectedEdgeKernels();
// Every table the processor runs, the scalar reference first; null-terminated.
const EdgeKernels* const* AvailableEdgeKernels();

}  // namespace amplexa
