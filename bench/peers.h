// Peer resamplers to measure beside: zimg and swscale resizing 16-bit 4:4:4
// frames (three planes). Each is set up once for a geometry; Run resizes one
// frame, which is what a benchmark times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

struct SwsContext;

namespace peers {

// Three 16-bit planes of w x h samples, rows 64-byte aligned, random content.
class PlanarFrame {
public:
    PlanarFrame(int w, int h, std::uint32_t seed = 1);
    ~PlanarFrame();
    PlanarFrame(const PlanarFrame&) = delete;
    PlanarFrame& operator=(const PlanarFrame&) = delete;

    int width() const { return w_; }
    int height() const { return h_; }
    std::ptrdiff_t stride() const { return stride_; }  // bytes
    std::uint16_t* plane(int p) const { return planes_[p]; }

private:
    int w_, h_;
    std::ptrdiff_t stride_;
    std::uint16_t* planes_[3] = {};
};

class ZimgResize {
public:
    enum class Filter { Bilinear, Lanczos3 };
    ZimgResize(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight, Filter filter);
    ~ZimgResize();
    ZimgResize(const ZimgResize&) = delete;
    ZimgResize& operator=(const ZimgResize&) = delete;

    bool ok() const;
    void Run(const PlanarFrame& source, PlanarFrame& target);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class SwscaleResize {
public:
    // SWS_LANCZOS (a = 3).
    SwscaleResize(int sourceWidth, int sourceHeight, int targetWidth, int targetHeight);
    ~SwscaleResize();
    SwscaleResize(const SwscaleResize&) = delete;
    SwscaleResize& operator=(const SwscaleResize&) = delete;

    bool ok() const { return context_ != nullptr; }
    void Run(const PlanarFrame& source, PlanarFrame& target);

private:
    ::SwsContext* context_ = nullptr;
    int sourceHeight_;
};

}  // namespace peers
