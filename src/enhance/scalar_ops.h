// Single-sample arithmetic of the scalar reference kernels, written to give
// exactly what the 16-bit and single-precision vector lanes give.
#pragma once

#include <cstdint>
#include <xmmintrin.h>

namespace amplexa::enhance::scalar {

inline std::int16_t Saturate16(std::int32_t v) {
    return static_cast<std::int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline std::int16_t AddSat(std::int32_t a, std::int32_t b) { return Saturate16(a + b); }
inline std::int16_t SubSat(std::int32_t a, std::int32_t b) { return Saturate16(a - b); }

// The processor's own approximate reciprocal: its low bits differ between
// makers, so the reference must ask the same instruction as the vector code.
inline float ApproxReciprocal(float x) { return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x))); }

// Round to nearest, ties to even (the default rounding mode), then saturate to
// 16 bits. Out-of-range and NaN inputs give the integer indefinite value, as the
// vector conversion does, which saturates to -32768.
inline std::int16_t RoundToInt16(float x) { return Saturate16(_mm_cvtss_si32(_mm_set_ss(x))); }

// Clamp into the 16-bit range before rounding, so values of any size saturate
// to the near end (a NaN becomes -32768, as the vector max/min pair gives).
inline float ClampToInt16Range(float x) {
    const float lo = -32768.0f;
    const float hi = 32767.0f;
    x = x > lo ? x : lo;  // maxps: NaN takes the second operand
    return x < hi ? x : hi;
}

}  // namespace amplexa::enhance::scalar
