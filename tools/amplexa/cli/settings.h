// The filter's settings as the host keeps them (keys of the module's own
// storage), and the options that set them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "standin_host/standin_host.h"

namespace amplexa_cli {

// Keys in the host's storage for the filter.
namespace keys {
constexpr const char* kSizeList = "Scale";
constexpr const char* kSize = "ScaleSel";
constexpr const char* kFlat = "Flat";
constexpr const char* kEdge = "Edge";
constexpr const char* kNoise = "NoiseReduction";
constexpr const char* kSharpness = "Sharpness";
constexpr const char* kDeblur = "Deblurring";
constexpr const char* kJaggy = "Smoothing";
constexpr const char* kDetail = "Detail";
// Every key the module stores, in the order it saves them.
constexpr const char* kAll[] = {kSizeList, kSize, kFlat, kEdge, kNoise, kSharpness, kDeblur, kJaggy, kDetail};
}  // namespace keys

// The INI section the filter's keys live under: the filter's name.
constexpr const char* kConfigSection = "Amplexa";

struct OutputSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const OutputSize& o) const { return width == o.width && height == o.height; }
};

// A size text as the filter's panel reads it: the last of ",xX/" splits it,
// both sides whole decimal numbers, at least two characters after the
// separator; anything else is 0x0.
OutputSize ParseSize(const std::string& text);
std::string FormatSize(OutputSize size);

// What --size asks for: a size, a factor of the input ("2x", "1.5x"), or one
// side with the other following the input's shape ("1920x", "x1080"). A
// number before a lone "x" is a width from 32 on and a factor below that.
struct SizeRequest {
    enum class Kind { Exact, Factor, Width, Height } kind = Kind::Exact;
    OutputSize size;     // Exact
    double factor = 0;   // Factor
    std::uint32_t side = 0;  // Width or Height
};
bool ParseSizeRequest(const std::string& text, SizeRequest* request);
// The output size for an input of inputWidth x inputHeight. Sizes derived from
// the input are rounded to multiples of multipleW and multipleH (2 for sides of
// subsampled chroma), never below them; an exact size is taken as it is.
OutputSize ResolveSize(const SizeRequest& request, int inputWidth, int inputHeight, int multipleW, int multipleH);

// Kernel numbers 0..6: linear, bspline, lanczos2 .. lanczos6. Takes a name
// (any case; "linner" too, the panel's spelling) or a number; -1 otherwise.
int ParseKernel(const std::string& text);
const char* KernelName(int kernel);  // for labels; any other number acts as lanczos3

// What the command line asks for; unset fields leave the stored value alone.
struct FilterOptions {
    std::optional<std::string> size;  // validated size text
    std::optional<int> flatKernel, edgeKernel;
    std::optional<int> noise, sharpness, deblur;
    std::optional<bool> jaggy;
    std::optional<int> detail;
};

void ApplyOptions(const FilterOptions& options, standin::KeyStore& store);

// The values the module will read: stored ones, else the module's defaults.
struct EffectiveSettings {
    std::string sizeText;
    int flatKernel, edgeKernel, noise, sharpness, deblur, jaggy;
    int detail;
};
EffectiveSettings ReadSettings(const standin::KeyStore& store);

}  // namespace amplexa_cli
