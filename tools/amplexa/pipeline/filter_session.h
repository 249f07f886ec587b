// One run of the filter module in the stand-in host, driven as the editor
// drives it: the init message with the settings in the host's storage, the
// frame procedure once per frame with host buffers of max_w x max_h, the exit
// message at the end, after which the storage holds what the module saved.
#pragma once

#include <memory>
#include <string>

#include "module_host/module_host.h"
#include "pipeline/row_conversions.h"

namespace amplexa_cli {

// Before any module is loaded, while the process has one thread: idle OpenMP
// workers of the module sleep instead of spinning, since the reader and
// writers need those cores between frames. OMP_WAIT_POLICY or GOMP_SPINCOUNT
// in the environment take precedence.
void PrepareOpenMpRuntime();

struct SessionSetup {
    std::string modulePath;
    std::string inputName;  // the file filtered, which errors name
    int inputWidth = 0, inputHeight = 0;
    int outputWidth = 0, outputHeight = 0;
    int threads = 1;
    module_host::KeyStore settings;
    // Loads the module from a private copy, so that this session's module has
    // process-wide state of its own and can filter beside another session's.
    bool separateInstance = false;
};

// A pair of host buffers with the record the host lends with them. The frame
// goes into input(); after Process the result is at output().
class HostFrame {
public:
    PIXEL_YC* input() const { return lent_.ycp_edit; }
    PIXEL_YC* output() const { return frame_->info.ycp_edit; }
    int pitch() const { return lent_.max_w; }
    int outputWidth() const { return frame_->info.w; }
    int outputHeight() const { return frame_->info.h; }

private:
    friend class FilterSession;
    std::unique_ptr<module_host::Host::Frame> frame_;
    FILTER_PROC_INFO lent_{};  // the record as lent, restored before every call
};

class FilterSession {
public:
    // Loads the module and sends the init message. Throws Failure.
    explicit FilterSession(const SessionSetup& setup);
    ~FilterSession();  // sends the exit message if Finish did not
    FilterSession(const FilterSession&) = delete;
    FilterSession& operator=(const FilterSession&) = delete;

    // Host buffers for one frame in flight. Throws NotEnoughMemory when memory runs out.
    std::unique_ptr<HostFrame> NewFrame();
    // Calls the frame procedure; checks that the frame came back at the output
    // size (a frame handed back unscaled: NotEnoughMemory, as the module hands
    // back what it has no memory to scale). Must run on the thread that built
    // the session.
    void Process(HostFrame& frame, int frameIndex, int frameCount);
    // Whether the module filters frames from a row source into a row sink.
    bool HasRowProcedure() const { return host_->rowFunctions() != nullptr; }
    // The frame procedure over a frame of the input size read from source and
    // written to sink at the output size, with the errors of Process (a
    // failure of the module, a read of the source's included, is memory it
    // lacks). Must run on the thread that built the session.
    void ProcessRows(const amplexa::FrameRowSource& source, const amplexa::FrameRowSink& sink, int frameIndex);
    // The host's workers (those the module's frame procedure is given), for
    // work of the tool's own between the procedure's parallel steps.
    WorkSpread Spread();
    // Sends the exit message; returns the storage as the module left it.
    module_host::KeyStore Finish();

    const SessionSetup& setup() const { return setup_; }
    int maxWidth() const { return host_->options().max_w; }
    int maxHeight() const { return host_->options().max_h; }

private:
    SessionSetup setup_;
    std::unique_ptr<module_host::Host> host_;
    int privateCopy_ = -1;  // the descriptor of the module's private copy, if loaded from one
    bool open_ = false;
};

}  // namespace amplexa_cli
