/*
 * Evaluates the interpolation kernels and maps a kernel number to a function and its support
 * radius. The Lanczos variants share one routine and differ in the lobe count and its reciprocal,
 * which must be changed together. Nothing here is normalised.
 */
#include "resample/kernels.h"

#include <cmath>

namespace amplexa {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kEpsilon = 2.220446049250313e-16;

// sinc(x) * sinc(x / a); the window's scale is a multiplication by the stored
// reciprocal 1/a, which is what fixes the last bits of every weight.
double Lanczos(double x, int lobes, double reciprocalLobes) {
    double ax = std::fabs(x);
    if (ax >= lobes) return 0.0;
    // At the centre both quotients below would be 0 / 0; their limit is 1.
    if (ax < kEpsilon) return 1.0;
    double p = x * kPi;
    double q = p * reciprocalLobes;
    return (std::sin(q) / q) * (std::sin(p) / p);
}

}  // namespace

double LinearKernel(double x) {
    double ax = std::fabs(x);
    return ax < 1.0 ? 1.0 - ax : 0.0;
}

double BSplineKernel(double x) {
    const double sixth = 0.16666666666666666;
    double ax = std::fabs(x);
    // The two pieces meet at 1: this one gives (4 - 6 + 3) / 6 = 1/6, the outer one 1 / 6.
    if (ax < 1.0) return (4.0 - 6.0 * (x * x) + 3.0 * (ax * ax * ax)) * sixth;
    if (ax < 2.0) {
        double t = 2.0 - ax;
        return (t * t * t) * sixth;
    }
    return 0.0;
}

double Lanczos2Kernel(double x) { return Lanczos(x, 2, 0.5); }
double Lanczos3Kernel(double x) { return Lanczos(x, 3, 0.3333333333333333); }
double Lanczos4Kernel(double x) { return Lanczos(x, 4, 0.25); }
double Lanczos5Kernel(double x) { return Lanczos(x, 5, 0.2); }
double Lanczos6Kernel(double x) { return Lanczos(x, 6, 0.16666666666666666); }

Kernel SelectKernel(int kernelNumber) {
    static const Kernel kernels[7] = {
        {LinearKernel, 1},   {BSplineKernel, 2},  {Lanczos2Kernel, 2}, {Lanczos3Kernel, 3},
        {Lanczos4Kernel, 4}, {Lanczos5Kernel, 5}, {Lanczos6Kernel, 6},
    };
    // As unsigned, -1 becomes 4294967295, so one comparison catches both ends of the range.
    if (static_cast<unsigned>(kernelNumber) > 6u) return kernels[3];
    return kernels[kernelNumber];
}

}  // namespace amplexa
