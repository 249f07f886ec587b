// Shared pieces of the enhancement stage tests: images built from a formula,
// copies, and the instruction sets to run.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "enhance/enhance_isa.h"
#include "image/mono_image.h"
#include "image/yc_image.h"

namespace enhance_test {

using amplexa::enhance::Isa;

// sample(x, y, channel) with channel 0 = Y, 1 = Cb, 2 = Cr.
using SampleFormula = std::function<int(int x, int y, int channel)>;

inline std::unique_ptr<PIXEL_YC_IMAGE_INFO> MakeImage(int w, int h, const SampleFormula& sample) {
    auto image = std::make_unique<PIXEL_YC_IMAGE_INFO>();
    EXPECT_TRUE(image->Allocate(w, h));
    for (int y = 0; y < h; ++y) {
        short* s = image->Samples(y);
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) s[3 * x + c] = static_cast<short>(sample(x, y, c));
    }
    return image;
}

inline std::unique_ptr<PIXEL_YC_IMAGE_INFO> MakeFilled(int w, int h, int value) {
    return MakeImage(w, h, [value](int, int, int) { return value; });
}

// Owned copy of the w x h area.
inline std::unique_ptr<PIXEL_YC_IMAGE_INFO> CopyOf(const PIXEL_YC_IMAGE_INFO& source) {
    return MakeImage(source.w, source.h, [&source](int x, int y, int c) { return source.Samples(y)[3 * x + c]; });
}

inline int At(const PIXEL_YC_IMAGE_INFO& image, int x, int y, int channel = 0) {
    return image.Samples(y)[3 * x + channel];
}

inline std::unique_ptr<CMonoImage> MakeMap(int w, int h, int value) {
    auto map = std::make_unique<CMonoImage>(w, h);
    EXPECT_NE(map->pixels, nullptr);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < map->pitch - 1; ++x) map->Row(y)[x] = static_cast<std::int16_t>(value);
    return map;
}

inline std::string IsaTestName(const ::testing::TestParamInfo<Isa>& info) {
    return amplexa::enhance::IsaName(info.param);
}

// Every instruction set this processor runs, the scalar reference included.
inline std::vector<Isa> AllIsas() { return amplexa::enhance::RunnableIsas(); }
// The vector sets only, to compare with the reference.
inline std::vector<Isa> VectorIsas() {
    std::vector<Isa> isas = amplexa::enhance::RunnableIsas();
    isas.erase(isas.begin());
    return isas;
}

}  // namespace enhance_test
