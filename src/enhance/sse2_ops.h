// 128-bit helpers shared by the SSE2 row kernels (not for the AVX2 files).
#pragma once

#include <emmintrin.h>

namespace amplexa::enhance::sse2 {

inline __m128i Load(const short* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(short* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

// Sign-extended low and high four 16-bit lanes as 32-bit lanes.
inline __m128i Low32(__m128i v) { return _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16); }
inline __m128i High32(__m128i v) { return _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16); }

// Round to nearest even and saturate eight floats (two halves) to 16 bits.
inline __m128i RoundToInt16(__m128 lo, __m128 hi) { return _mm_packs_epi32(_mm_cvtps_epi32(lo), _mm_cvtps_epi32(hi)); }

inline __m128i Select(__m128i mask, __m128i ifSet, __m128i ifClear) {
    return _mm_or_si128(_mm_and_si128(mask, ifSet), _mm_andnot_si128(mask, ifClear));
}

}  // namespace amplexa::enhance::sse2
