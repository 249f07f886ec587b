// Helpers for driving the real module through the stand-in host: a host with
// the module loaded and its settings in the key store, frame fills and
// comparisons over host buffers, and a reference of the whole frame procedure
// built step by step from the engine's own stages, for frames that fit the
// host's buffers with their 8 spare pixels and rows.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/filter_abi.h"
#include "support/standin_host.h"
#include "aviutl/ui/config_panel.h"

namespace pipeline_testing {

using Settings = std::map<std::string, std::string>;

// A host that has loaded the module, with settings stored before the filter
// window's init message; the exit message is sent on destruction.
class ModuleHost {
public:
    explicit ModuleHost(const standin::HostOptions& options, const Settings& settings = {}, bool init = true);
    ~ModuleHost();

    bool ok() const { return loaded_; }
    const std::string& error() const { return error_; }
    standin::Host& host() { return *host_; }
    void Exit();

private:
    std::unique_ptr<standin::Host> host_;
    bool loaded_ = false;
    bool open_ = false;
    std::string error_;
};

// Rows of max_w pixels, w x h of them filled: blocks of constant colour with
// a little noise, so the frame has flat areas and edges.
void FillFrame(PIXEL_YC* pixels, int pitch, int w, int h, std::uint32_t seed);
void FillNoise(PIXEL_YC* pixels, int pitch, int w, int h, std::uint32_t seed);

// Empty when the w x h areas are equal, else the first difference.
std::string CompareFrames(const PIXEL_YC* expected, int expectedPitch, const PIXEL_YC* actual, int actualPitch, int w,
                          int h);

// A frame pair in ordinary memory, for the reference.
struct PlainFrame {
    std::vector<PIXEL_YC> edit;
    std::vector<PIXEL_YC> temp;
    FILTER_PROC_INFO info{};
    PlainFrame(int w, int h, int max_w, int max_h);
};

// The frame procedure as its steps read, on the calling thread: views over
// the two buffers, noise reduction and sharpening through tempView, the edge
// kernel on an owned copy, the flat kernel on the record, edge map, blend,
// deblurring and jaggy reduction with their hand-offs.
void ReferencePipeline(FILTER_PROC_INFO& fpip, const FilterSettings& settings);

}  // namespace pipeline_testing
