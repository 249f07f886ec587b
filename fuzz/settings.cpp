// The settings file and the options that set its keys: an INI text read as
// amplexa reads a -c file, either refused with the line that is wrong or read;
// its keys written back change no byte; the filter's keys set to values from
// the bytes (as --save-config sets them) read back as set, leave the other
// sections' keys alone and, set again, change nothing. Then the values the
// module will read, and options made from the same bytes mapped onto the keys
// as the command line maps them. The
// option text is also read as --size reads it (a size, a factor such as 2x or
// 1.5x, one side such as 1920x or x1080) and settled against an input size and
// chroma layout from the bytes.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>

#include <strings.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "cli/settings.h"
#include "cli/settings_file.h"
#include "failure.h"
#include "module_host/module_host.h"

using namespace amplexa_cli;

namespace {

void Require(bool condition) {
    if (!condition) std::abort();
}

void CheckSizeText(const std::string& text) {
    const OutputSize size = ParseSize(text);
    // A size that parses formats to a text that parses to the same size, but
    // for heights below 10 (from texts such as 640x08), whose one digit after
    // the separator is too short a text to be a size.
    if (size.height >= 10) Require(ParseSize(FormatSize(size)) == size);
}

// A size settled against the input: an exact size as it was given; a size
// worked out from the input has sides that are whole multiples of the chroma
// layout's, at least one multiple, and within half a multiple of the ideal
// side (but for sides far beyond any frame, which are left large for the range
// check). Whatever comes out, its text is a size that reads back the same.
void CheckSizeRequest(const std::string& text, int inputWidth, int inputHeight, int multipleW, int multipleH) {
    SizeRequest request;
    if (!ParseSizeRequest(text, &request)) {
        Require(ParseSize(text) == OutputSize{});
        return;
    }
    const OutputSize size = ResolveSize(request, inputWidth, inputHeight, multipleW, multipleH);
    if (request.kind == SizeRequest::Kind::Exact) {
        Require(size == ParseSize(text) && !(size == OutputSize{}));
        return;
    }
    Require(ParseSize(text) == OutputSize{});
    double idealW = 0, idealH = 0;
    switch (request.kind) {
    case SizeRequest::Kind::Factor:
        Require(request.factor > 0 && std::isfinite(request.factor));
        idealW = inputWidth * request.factor;
        idealH = inputHeight * request.factor;
        break;
    case SizeRequest::Kind::Width:
        Require(request.side >= 32);
        idealW = request.side;
        idealH = static_cast<double>(request.side) * inputHeight / inputWidth;
        break;
    case SizeRequest::Kind::Height:
        Require(request.side >= 1);
        idealW = static_cast<double>(request.side) * inputWidth / inputHeight;
        idealH = request.side;
        break;
    default:
        std::abort();
    }
    auto checkSide = [](std::uint32_t side, double ideal, int multiple) {
        constexpr std::uint32_t kLargest = 4294967295u;
        if (side == kLargest) {
            Require(ideal >= static_cast<double>(kLargest) - multiple);
            return;
        }
        Require(side >= static_cast<std::uint32_t>(multiple) && side % multiple == 0);
        if (ideal >= multiple) Require(std::fabs(side - ideal) <= multiple / 2.0 + 1e-6 * ideal);
    };
    checkSide(size.width, idealW, multipleW);
    checkSide(size.height, idealH, multipleH);
    if (size.height >= 10) Require(ParseSize(FormatSize(size)) == size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The filter's section, or another one.
    const std::string section = input.ConsumeBool() ? kConfigSection : "System";
    const std::string optionText = input.ConsumeRandomLengthString(64);
    const int optionBits = input.ConsumeIntegral<int>();
    // An input picture or frame (at most the largest frame) and its chroma layout.
    const int inputWidth = input.ConsumeIntegralInRange(1, 16384);
    const int inputHeight = input.ConsumeIntegralInRange(1, 16384);
    const int multipleW = 1 << input.ConsumeIntegralInRange(0, 2);
    const int multipleH = 1 << input.ConsumeIntegralInRange(0, 1);
    const std::string text = input.ConsumeRemainingBytesAsString();

    std::optional<IniText> ini;
    try {
        ini.emplace(text, "fuzz.ini");
    } catch (const Failure& e) {
        const std::string what = e.what();
        Require(what.rfind("fuzz.ini: line ", 0) == 0 || what.rfind("fuzz.ini: is UTF-16", 0) == 0);
    }
    module_host::KeyStore store;
    if (ini) {
        const IniKeys keys = ini->Keys(section);
        for (const auto& [key, value] : keys) {
            Require(!key.empty() && key.find('\n') == std::string::npos);
            Require(value.find('\n') == std::string::npos);
            store.Set(key, value);
        }
        Require(ini->WithKeys(section, keys) == text);

        // The filter's keys, each with a value from the option text.
        std::string value;
        for (char c : optionText)
            if (c != '\r' && c != '\n') value.push_back(c);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
        IniKeys set;
        for (std::size_t i = 0; i < std::size(keys::kAll); ++i)
            if (optionBits & (1 << i)) set.emplace_back(keys::kAll[i], value + std::to_string(i % 3 ? i : 0));
        const std::string merged = ini->WithKeys(section, set);
        const IniText written(merged, "merged.ini");
        const IniKeys read = written.Keys(section);
        for (const auto& [key, expected] : set) {
            bool found = false;
            for (const auto& [k, v] : read)
                if (k.size() == key.size() && strncasecmp(k.c_str(), key.c_str(), k.size()) == 0) {
                    Require(v == expected);
                    found = true;
                }
            Require(found);
        }
        for (const char* other : {"System", "Plugin", ""})
            if (other != section) Require(written.Keys(other) == ini->Keys(other));
        Require(written.WithKeys(section, set) == merged);
    }

    const EffectiveSettings settings = ReadSettings(store);
    CheckSizeText(settings.sizeText);
    Require(KernelName(settings.flatKernel) != nullptr && KernelName(settings.edgeKernel) != nullptr);

    // The options of the command line, from the same bytes.
    CheckSizeText(optionText);
    CheckSizeRequest(optionText, inputWidth, inputHeight, multipleW, multipleH);
    const int kernel = ParseKernel(optionText);
    Require(kernel >= -1 && kernel <= 6);
    FilterOptions options;
    if (optionBits & 1) options.size = optionText;
    if ((optionBits & 2) && kernel >= 0) options.flatKernel = kernel;
    if ((optionBits & 4) && kernel >= 0) options.edgeKernel = kernel;
    if (optionBits & 8) options.noise = (optionBits >> 8) % 41;
    if (optionBits & 16) options.sharpness = (optionBits >> 8) % 101;
    if (optionBits & 32) options.deblur = (optionBits >> 8) % 4;
    if (optionBits & 64) options.jaggy = (optionBits & 128) != 0;
    ApplyOptions(options, store);
    const EffectiveSettings applied = ReadSettings(store);
    if (options.size) Require(applied.sizeText == FormatSize(ParseSize(optionText)));
    if (options.flatKernel) Require(applied.flatKernel == kernel);
    if (options.edgeKernel) Require(applied.edgeKernel == kernel);
    if (options.noise) Require(applied.noise == *options.noise);
    if (options.sharpness) Require(applied.sharpness == *options.sharpness);
    if (options.deblur) Require(applied.deblur == *options.deblur);
    if (options.jaggy) Require(applied.jaggy == (*options.jaggy ? 1 : 0));
    return 0;
}
