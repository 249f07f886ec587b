// Planar pictures in the formats the tool reads and writes, and in the 16-bit
// 4:4:4 form that sits next to the host's YC frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace amplexa_cli {

// The largest side of a frame the host accepts, and so of any picture or
// video frame a reader takes.
constexpr int kLargestFrameSide = 16384;

// How a refused size is named: a picture "is WxH pixels", a stream's frames "of WxH are".
enum class SizedThing { Picture, Frames };

// Every reader asks this of the size its header declares, before it decodes
// (or allocates for) a frame: throws Failure(name, ...) naming the size and
// the largest side when either side is beyond kLargestFrameSide.
void CheckFrameSize(const std::string& name, std::uint64_t width, std::uint64_t height,
                    SizedThing thing = SizedThing::Picture);

enum class ColorFamily { Grey, Yuv, Rgb };

// The matrix between YUV and RGB, for YUV formats; only conversions to or
// from RGB use it.
enum class ColorMatrix { Bt709, Bt601, Bt2020 };

// Where subsampled chroma samples sit relative to the luma grid.
enum class ChromaSiting { Center, Left, TopLeft };

struct PixelFormat {
    ColorFamily family = ColorFamily::Yuv;
    int subsampleW = 0;  // log2 of the horizontal chroma subsampling
    int subsampleH = 0;  // log2 of the vertical chroma subsampling
    int depth = 8;       // bits per sample; above 8 a sample takes two bytes (native order)
    bool fullRange = false;
    ChromaSiting siting = ChromaSiting::Center;
    ColorMatrix matrix = ColorMatrix::Bt709;

    int bytesPerSample() const { return depth > 8 ? 2 : 1; }
    int colorPlanes() const { return family == ColorFamily::Grey ? 1 : 3; }
};

// The form handed to the host step: limited-range 16-bit, 4:4:4 (or grey).
PixelFormat HostSideFormat(bool grey);

// Up to three colour planes and an optional alpha plane (index 3). Planes are
// allocated at the size rounded up to whole chroma samples, so that format
// conversion always sees complete subsampled blocks; the rows and columns past
// the picture size repeat the last ones (see RepeatEdges).
class Picture {
public:
    Picture() = default;
    // padW, padH: further multiples the padded size must reach, for a picture
    // converted to or from a subsampled one of the same size.
    Picture(int width, int height, const PixelFormat& format, bool alpha, int padW = 1, int padH = 1);

    bool empty() const { return width_ == 0; }
    int width() const { return width_; }
    int height() const { return height_; }
    int paddedWidth() const { return paddedWidth_; }
    int paddedHeight() const { return paddedHeight_; }
    const PixelFormat& format() const { return format_; }
    bool hasAlpha() const { return static_cast<bool>(planes_[3].data); }

    // Plane sizes: allocated (padded) and holding picture data (rounded up).
    int planeWidth(int plane) const;
    int planeHeight(int plane) const;
    int usedWidth(int plane) const;
    int usedHeight(int plane) const;
    std::ptrdiff_t stride(int plane) const { return planes_[plane].stride; }
    std::uint8_t* row(int plane, int y) { return planes_[plane].data.get() + y * planes_[plane].stride; }
    const std::uint8_t* row(int plane, int y) const { return planes_[plane].data.get() + y * planes_[plane].stride; }
    std::uint16_t* row16(int plane, int y) { return reinterpret_cast<std::uint16_t*>(row(plane, y)); }
    const std::uint16_t* row16(int plane, int y) const { return reinterpret_cast<const std::uint16_t*>(row(plane, y)); }

    // Fills the padding of every plane with copies of the last used column and row.
    void RepeatEdges();

private:
    struct FreeDeleter {
        void operator()(std::uint8_t* p) const { std::free(p); }
    };
    struct Plane {
        std::unique_ptr<std::uint8_t, FreeDeleter> data;
        std::ptrdiff_t stride = 0;
    };
    bool isChroma(int plane) const { return plane == 1 || plane == 2; }

    int width_ = 0, height_ = 0;
    int paddedWidth_ = 0, paddedHeight_ = 0;
    PixelFormat format_;
    Plane planes_[4];
};

// The interleaved 8-bit samples of an 8-bit RGB or grey picture: RGB, or RGBA
// with alpha (grey repeated in each colour).
std::vector<std::uint8_t> InterleavedRgb(const Picture& picture, bool alpha);

}  // namespace amplexa_cli
