// Row kernel of the kernel blend, one per instruction set:
// kernel_blend_scalar.cpp (the reference, always present), kernel_blend_sse2.cpp
// (the baseline of both builds) and kernel_blend_avx2.cpp (entered only when the
// processor has AVX2). All give identical results.
//
// blendRow covers `groups` groups of 8 pixels from pixel 0: for each pixel x,
// with e = map[x], wE = min(4096, e), wE = 0 when wE <= 256, wF = 4096 - wE,
// each of the pixel's three samples becomes (E * wE + F * wF) >> 12, formed in
// 32 bits and clamped to int16 (it never needs to be: the result lies between
// E and F). map rows start on 16-byte boundaries; the sample rows of both
// images may lie anywhere. flat is read and overwritten in place.
#pragma once

#include <cstdint>

namespace amplexa {

struct BlendRowKernels {
    const char* name;
    void (*blendRow)(const std::int16_t* map, const std::int16_t* edge, std::int16_t* flat, int groups);
};

extern const BlendRowKernels kScalarBlendRowKernels;
extern const BlendRowKernels kSse2BlendRowKernels;
extern const BlendRowKernels kAvx2BlendRowKernels;

// The fastest kernel the processor runs, chosen once.
const BlendRowKernels& SelectedBlendRowKernels();
// Every kernel the processor runs, the scalar reference first; null-terminated.
const BlendRowKernels* const* AvailableBlendRowKernels();

}  // namespace amplexa
