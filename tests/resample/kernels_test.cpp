/*
 * Pins down the numbers the kernel table must deliver for kernels 0 to 6: radius, centre value,
 * zero at both ends and symmetry. Many checks use EXPECT_EQ on doubles, so even a reordered
 * multiplication in a kernel can fail them.
 */
#include "resample/kernels.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using amplexa::Kernel;
using amplexa::SelectKernel;

TEST(Kernels, CentreValues) {
    EXPECT_EQ(SelectKernel(0).function(0.0), 1.0);
    // At 0 the spline is 4/6, written as the product because exact equality depends on the same
    // rounding.
    EXPECT_EQ(SelectKernel(1).function(0.0), (4.0) * 0.16666666666666666);
    for (int k = 2; k <= 6; ++k) EXPECT_EQ(SelectKernel(k).function(0.0), 1.0) << "kernel " << k;
}

TEST(Kernels, RadiiAndLanczosEnds) {
    const int radii[7] = {1, 2, 2, 3, 4, 5, 6};
    for (int k = 0; k <= 6; ++k) {
        Kernel kernel = SelectKernel(k);
        EXPECT_EQ(kernel.radius, radii[k]) << "kernel " << k;
        // sin(3 * pi) in doubles is not exactly 0, so an exact zero here needs a cut-off at the
        // radius.
        EXPECT_EQ(kernel.function(kernel.radius), 0.0) << "kernel " << k;
        EXPECT_EQ(kernel.function(-kernel.radius), 0.0) << "kernel " << k;
        if (k >= 2) {
            EXPECT_EQ(kernel.function(1e-17), 1.0) << "kernel " << k;
            EXPECT_EQ(kernel.function(-1e-17), 1.0) << "kernel " << k;
        }
    }
}

TEST(Kernels, LinearAndBSplineValues) {
    Kernel linear = SelectKernel(0);
    EXPECT_EQ(linear.function(1.0), 0.0);
    EXPECT_EQ(linear.function(-1.0), 0.0);
    EXPECT_EQ(linear.function(0.5), 0.5);
    Kernel spline = SelectKernel(1);
    EXPECT_DOUBLE_EQ(spline.function(1.0), 1.0 / 6.0);
    // Approaches 1.0 from below, where the inner piece of the spline must meet the outer one; at
    // 1.5 the outer piece gives 0.5^3 / 6 = 1/48.
    EXPECT_NEAR(spline.function(std::nextafter(1.0, 0.0)), 1.0 / 6.0, 1e-15);
    EXPECT_DOUBLE_EQ(spline.function(1.5), 1.0 / 48.0);
    EXPECT_EQ(spline.function(2.0), 0.0);
}

TEST(Kernels, LanczosMatchesItsDefinition) {
    const double pi = 3.141592653589793;
    for (double x : {0.25, 0.5, 1.5, 2.75}) {
        double p = x * pi, q = p * 0.3333333333333333;
        EXPECT_EQ(SelectKernel(3).function(x), (std::sin(q) / q) * (std::sin(p) / p)) << x;
    }
    EXPECT_NEAR(SelectKernel(3).function(1.0), 0.0, 1e-16);
}

TEST(Kernels, OutOfRangeNumbersActAsLanczos3) {
    for (int k : {7, 100, -1}) {
        Kernel kernel = SelectKernel(k);
        EXPECT_EQ(kernel.radius, 3) << k;
        EXPECT_EQ(kernel.function, SelectKernel(3).function) << k;
    }
}

TEST(Kernels, AreEven) {
    for (int k = 0; k <= 6; ++k) {
        // Runs past 6, the largest radius, so the zero region is compared too.
        for (double x = 0.0; x < 7.0; x += 0.37) {
            EXPECT_EQ(SelectKernel(k).function(x), SelectKernel(k).function(-x)) << "kernel " << k << " at " << x;
        }
    }
}

}  // namespace
