// The settings file and the options that set its keys: an INI text read as
// amplexa reads its --config file, written back and read again (which must
// give the same keys), then the values the module will read, and options made
// from the same bytes mapped onto the keys as the command line maps them.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "settings.h"
#include "standin_host/standin_host.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The section is the caller's: the filter's name, or none.
    const std::string section = input.ConsumeBool() ? kConfigSection : "";
    const std::string optionText = input.ConsumeRandomLengthString(64);
    const int optionBits = input.ConsumeIntegral<int>();
    const std::string text = input.ConsumeRemainingBytesAsString();

    standin::KeyStore store;
    std::istringstream in(text);
    store.ReadIni(in, section);
    for (const auto& [key, value] : store.values()) {
        Require(!key.empty());
        Require(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos);
    }
    standin::KeyStore again;
    std::istringstream written(store.IniText(section));
    again.ReadIni(written, section);
    Require(again.values() == store.values());

    const EffectiveSettings settings = ReadSettings(store);
    CheckSizeText(settings.sizeText);
    Require(KernelName(settings.flatKernel) != nullptr && KernelName(settings.edgeKernel) != nullptr);

    // The options of the command line, from the same bytes.
    CheckSizeText(optionText);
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
