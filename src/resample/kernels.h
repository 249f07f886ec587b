// The interpolation kernels the weight tables sample. Each is an even function
// of the distance in samples, zero from its support radius on; they are only
// evaluated while a weight table is built, never per pixel.
#pragma once

namespace amplexa {

using KernelFunction = double (*)(double x);

struct Kernel {
    KernelFunction function;
    int radius;  // k(x) = 0 for |x| >= radius
};

// Kernel numbers 0..6: linear, cubic B-spline, Lanczos2 .. Lanczos6. Any other
// number (negative ones included) selects Lanczos3.
Kernel SelectKernel(int kernelNumber);

double LinearKernel(double x);
double BSplineKernel(double x);
double Lanczos2Kernel(double x);
double Lanczos3Kernel(double x);
double Lanczos4Kernel(double x);
double Lanczos5Kernel(double x);
double Lanczos6Kernel(double x);

}  // namespace amplexa
