/*
 * Supplies the expected side of the module tests and the means to run the actual side. A test
 * opens the module with its settings, fills a frame from a seed, copies it into a plain frame,
 * runs the reference on the copy and the module on the original, then compares the two outputs.
 * The reference and the module share the engine's stages, so a difference points to how the stages
 * are joined rather than to their arithmetic. The reference works in place on the record it is
 * given and leaves the result in the buffer that ycp_edit names at the end.
 */
#include "pipeline_reference.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <utility>

#include "enhance/deblur.h"
#include "enhance/denoise.h"
#include "enhance/jaggies.h"
#include "enhance/sharpen.h"
#include "image/edge_map.h"
#include "image/kernel_blend.h"
#include "image/mono_image.h"
#include "image/yc_image.h"
#include "resample/resizer.h"

namespace pipeline_testing {

// After a failed load nothing is stored or sent, and ok() is false. With init false, open_ stays
// false, so a caller that sends the init message itself must also send the exit message.
ModuleHost::ModuleHost(const standin::HostOptions& options, const Settings& settings, bool init)
    : host_(std::make_unique<standin::Host>(options)) {
    loaded_ = host_->Load(AMPLEXA_MODULE_PATH, &error_);
    if (!loaded_) return;
    for (const auto& [key, value] : settings) host_->store().Set(key, value);
    if (init) {
        host_->SendInit();
        open_ = true;
    }
}

// The body runs before host_ is destroyed, so the exit message still reaches a live host.
ModuleHost::~ModuleHost() { Exit(); }

// Clearing open_ makes a second call harmless: an explicit Exit followed by the destructor sends
// one message.
void ModuleHost::Exit() {
    if (open_) host_->SendExit();
    open_ = false;
}

// A seed repeats its frame within one build, but the standard leaves the distributions' algorithm
// to the library, so no test should hard-code pixel values.
void FillFrame(PIXEL_YC* pixels, int pitch, int w, int h, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> luma(0, 4096), chroma(-2048, 2048), noise(-12, 12);
    constexpr int kBlock = 13;
    // Rounds up so that a partial block at the edge has a colour: w = 97 gives 109 / 13 = 8
    // blocks, the last 6 pixels wide.
    const int blocksPerRow = (w + kBlock - 1) / kBlock;
    std::vector<PIXEL_YC> blocks(static_cast<std::size_t>(blocksPerRow) * ((h + kBlock - 1) / kBlock));
    // Braces evaluate their items from left to right, which fixes the order of the random draws; a
    // call with parentheses would not.
    for (PIXEL_YC& b : blocks) b = PIXEL_YC{short(luma(random)), short(chroma(random)), short(chroma(random))};
    for (int y = 0; y < h; ++y) {
        PIXEL_YC* row = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
        for (int x = 0; x < w; ++x) {
            // With 8 blocks per row, pixel (30, 20) takes block 1 * 8 + 2 = 10.
            const PIXEL_YC& b = blocks[static_cast<std::size_t>(y / kBlock) * blocksPerRow + x / kBlock];
            row[x] = PIXEL_YC{short(b.y + noise(random)), short(b.cb + noise(random)), short(b.cr + noise(random))};
        }
    }
}

// Covers the whole range of short, so leftover data that leaks into a result is hard to miss.
void FillNoise(PIXEL_YC* pixels, int pitch, int w, int h, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> any(-32768, 32767);
    for (int y = 0; y < h; ++y) {
        PIXEL_YC* row = pixels + static_cast<std::ptrdiff_t>(y) * pitch;
        for (int x = 0; x < w; ++x) row[x] = PIXEL_YC{short(any(random)), short(any(random)), short(any(random))};
    }
}

// Pitches count pixels and may differ, so a packed copy can be compared with a host buffer. Pixels
// beyond w are ignored.
std::string CompareFrames(const PIXEL_YC* expected, int expectedPitch, const PIXEL_YC* actual, int actualPitch, int w,
                          int h) {
    for (int y = 0; y < h; ++y) {
        const PIXEL_YC* e = expected + static_cast<std::ptrdiff_t>(y) * expectedPitch;
        const PIXEL_YC* a = actual + static_cast<std::ptrdiff_t>(y) * actualPitch;
        for (int x = 0; x < w; ++x) {
            if (e[x].y != a[x].y || e[x].cb != a[x].cb || e[x].cr != a[x].cr) {
                std::ostringstream out;
                out << "pixel (" << x << ", " << y << "): expected (" << e[x].y << ", " << e[x].cb << ", " << e[x].cr
                    << "), got (" << a[x].y << ", " << a[x].cb << ", " << a[x].cr << ")";
                return out.str();
            }
        }
    }
    return std::string();
}

// The record points into this object's own vectors, so a copied PlainFrame would still refer to
// the original's pixels.
PlainFrame::PlainFrame(int w, int h, int max_w, int max_h)
    : edit(static_cast<std::size_t>(max_w) * max_h), temp(static_cast<std::size_t>(max_w) * max_h) {
    info.ycp_edit = edit.data();
    info.ycp_temp = temp.data();
    info.w = w;
    info.h = h;
    info.max_w = max_w;
    info.max_h = max_h;
    info.yc_size = sizeof(PIXEL_YC);
    info.line_size = max_w * static_cast<int>(sizeof(PIXEL_YC));
}

void ReferencePipeline(FILTER_PROC_INFO& fpip, const FilterSettings& s) {
    PIXEL_YC_IMAGE_INFO editView, tempView;
    editView.MakeView(fpip.ycp_edit, fpip.w, fpip.h, fpip.max_w, fpip.max_h);
    tempView.MakeView(fpip.ycp_temp, fpip.w, fpip.h, fpip.max_w, fpip.max_h);
    // Leaves before anything is written: an output of 31 x 480 keeps frame and record as they
    // came, while 32 x 32 is processed.
    if (s.width < 32 || s.height < 32) return;

    if (s.noiseReduction != 0) {
        CDenoize denoiser;
        denoiser.SetStrength(s.noiseReduction);
        denoiser.Process(editView, tempView);
        // Brought back so that the next step again finds the frame in editView, whether or not
        // this stage ran.
        tempView.CopyTo(editView, false);
    }
    // Large enough for source and output alike: 200 to 400 wide in a 640 buffer gives max(min(200,
    // 632), 400) = 400, and 400 to 256 also gives 400.
    const int workWidth = std::max(std::min(fpip.w, fpip.max_w - 8), s.width);
    const int workHeight = std::max(std::min(fpip.h, fpip.max_h - 8), s.height);
    PIXEL_YC_IMAGE_INFO workSource, workEdge;
    workSource.Allocate(workWidth, workHeight);
    workEdge.Allocate(workWidth, workHeight);
    if (s.sharpness != 0) {
        Sharpen(tempView, editView, static_cast<float>(s.sharpness) * 0.01f);
        tempView.CopyTo(editView, false);
    }
    editView.CopyTo(workSource, false);

    FILTER_PROC_INFO workInfo = fpip;
    workInfo.ycp_edit = workSource.ycp;
    workInfo.ycp_temp = workEdge.ycp;
    workInfo.max_w = workSource.max_w;
    workInfo.max_h = workSource.max_h;
    // Has to follow the new max_w, or the row size in bytes would still be that of the host's
    // buffers.
    workInfo.line_size = workInfo.yc_size * workInfo.max_w;
    TFilter edgeResizer(6), flatResizer(0);
    edgeResizer.width = s.width;
    edgeResizer.height = s.height;
    edgeResizer.SetKernel(s.edgeKernel);
    edgeResizer.Process(&workInfo, nullptr);
    flatResizer.width = s.width;
    flatResizer.height = s.height;
    flatResizer.SetKernel(s.flatKernel);
    flatResizer.Process(&fpip, nullptr);
    // Only now may the size change, since the flat resizer reads the source size from this record.
    // Its output is in ycp_temp, which the swap turns into ycp_edit.
    fpip.w = s.width;
    fpip.h = s.height;
    std::swap(fpip.ycp_edit, fpip.ycp_temp);

    // The views do not follow the swap: tempView stays on the buffer that is now fpip.ycp_edit,
    // and only its size changes.
    PIXEL_YC* const bufferE = editView.ycp;
    PIXEL_YC* const bufferT = tempView.ycp;
    editView.MakeView(bufferE, s.width, s.height, fpip.max_w, fpip.max_h);
    tempView.MakeView(bufferT, s.width, s.height, fpip.max_w, fpip.max_h);
    CMonoImage edgeMap(s.width, s.height);
    {
        CMonoImage lumaPlane(s.width, s.height);
        ExtractLuma(lumaPlane, s.height, s.width, tempView);
        lumaPlane.ReflectBorder();
        MeasureEdges(lumaPlane, edgeMap, s.height, s.width);
    }
    edgeMap.Erode3x3();
    edgeMap.Smooth3x3();
    // Rounds up to groups of eight pixels: a width of 333 gives 42 groups, or 336 pixels, and the
    // excess of at most 7 falls in the spare pixels.
    BlendKernels((s.width + 7) / 8, edgeMap, workEdge, s.height, tempView);

    // current is the view with the newest image, spare the one the next stage may overwrite.
    PIXEL_YC_IMAGE_INFO* current = &tempView;
    PIXEL_YC_IMAGE_INFO* spare = &editView;
    if (s.deblurring != 0) {
        Deblur(editView, tempView, edgeMap, s.deblurring);
        current = &editView;
        spare = &tempView;
    }
    if (s.smoothing != 0) {
        ReduceJaggies(*current, *spare);
        // The result must end in tempView. Without deblurring the jaggy stage writes to editView
        // and a copy is needed; after deblurring it writes to tempView and none is.
        if (spare == &editView) editView.CopyTo(tempView, true);
    } else if (current == &editView) {
        editView.CopyTo(tempView, true);
    }
}

}  // namespace pipeline_testing
