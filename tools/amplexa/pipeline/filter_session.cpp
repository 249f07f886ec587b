#include "pipeline/filter_session.h"

#include <algorithm>
#include <cstdlib>

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "failure.h"
#include "media/file_names.h"

namespace amplexa_cli {

namespace {

// The host's buffers must hold the input frame and the output frame: the module
// takes at most max_w - 8 by max_h - 8 of either.
constexpr int kHostMargin = 8;

// The module's row loops run on the OpenMP runtime it brings along; its team
// follows --threads like the host's worker pool does. The runtime is loaded
// with the module, so it is reached through the loader.
void SetOpenMpTeam(int threads) {
    void* runtime = dlopen("libgomp.so.1", RTLD_NOW | RTLD_NOLOAD);
    if (!runtime) return;  // the module brings no OpenMP runtime
    using SetNumThreads = void (*)(int);
    if (auto set = reinterpret_cast<SetNumThreads>(dlsym(runtime, "omp_set_num_threads"))) set(threads);
    dlclose(runtime);
}

// A copy of the module in memory, under a path of its own: the loader then
// loads it again instead of handing back the module already loaded. Nothing is
// left on disk. Returns the descriptor to close once the module is loaded.
int PrivateCopy(const std::string& path, std::string* copyPath) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Failure(path, "cannot be loaded: cannot be read");
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int fd = memfd_create("grandel2.so", MFD_CLOEXEC);
    if (fd < 0) throw Failure(path, std::string("cannot be copied: ") + std::strerror(errno));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            close(fd);
            throw Failure(path, std::string("cannot be copied: ") + std::strerror(errno));
        }
        done += static_cast<std::size_t>(n);
    }
    *copyPath = "/proc/self/fd/" + std::to_string(fd);
    return fd;
}

}  // namespace

void PrepareOpenMpRuntime() {
    if (!std::getenv("OMP_WAIT_POLICY") && !std::getenv("GOMP_SPINCOUNT")) setenv("OMP_WAIT_POLICY", "PASSIVE", 0);
}

FilterSession::FilterSession(const SessionSetup& setup) : setup_(setup) {
    module_host::HostOptions options;
    options.max_w = std::max(setup.inputWidth, setup.outputWidth) + kHostMargin;
    options.max_h = std::max(setup.inputHeight, setup.outputHeight) + kHostMargin;
    options.threads = setup.threads;
    options.filterActive = true;
    host_ = std::make_unique<module_host::Host>(options);
    std::string error;
    if (setup.separateInstance) {
        std::string copyPath;
        // The copy stays open while it is loaded: the loader knows a module by
        // its path, and a closed descriptor's number (so its path) is given
        // to the next copy, which would then be handed this one.
        privateCopy_ = PrivateCopy(setup.modulePath, &copyPath);
        if (!host_->Load(copyPath, &error)) {
            close(privateCopy_);
            throw Failure(setup.modulePath, error);
        }
    } else if (!host_->Load(setup.modulePath, &error)) {
        throw Failure("", error);
    }
    SetOpenMpTeam(std::max(1, setup.threads));
    host_->store() = setup.settings;
    host_->SendInit();
    open_ = true;
}

FilterSession::~FilterSession() {
    if (open_) host_->SendExit();
    host_.reset();
    if (privateCopy_ >= 0) close(privateCopy_);
}

std::unique_ptr<HostFrame> FilterSession::NewFrame() {
    auto frame = std::make_unique<HostFrame>();
    frame->frame_ = host_->NewFrame(setup_.inputWidth, setup_.inputHeight);
    if (!frame->frame_)
        throw NotEnoughMemory(setup_.inputName,
                              "host frames of " + std::to_string(maxWidth()) + "x" + std::to_string(maxHeight()) +
                                  " pixels (" +
                                  ByteSize(2ULL * sizeof(PIXEL_YC) * static_cast<unsigned long long>(maxWidth()) *
                                           static_cast<unsigned long long>(maxHeight())) +
                                  " for a pair)");
    frame->lent_ = frame->frame_->info;
    return frame;
}

void FilterSession::Process(HostFrame& frame, int frameIndex, int frameCount) {
    FILTER_PROC_INFO& info = frame.frame_->info;
    info = frame.lent_;
    info.frame = frameIndex;
    info.frame_n = frameCount;
    host_->Process(*frame.frame_);
    // The sizes were checked before: a frame handed back as it came is one
    // the module had no memory to scale.
    if (info.w == setup_.inputWidth && info.h == setup_.inputHeight &&
        (info.w != setup_.outputWidth || info.h != setup_.outputHeight))
        throw NotEnoughMemory(setup_.inputName, "the filter to scale frame " + std::to_string(frameIndex + 1) +
                                                    " from " + std::to_string(info.w) + "x" + std::to_string(info.h) +
                                                    " to " + std::to_string(setup_.outputWidth) + "x" +
                                                    std::to_string(setup_.outputHeight));
    if (info.w != setup_.outputWidth || info.h != setup_.outputHeight)
        throw Failure(setup_.inputName, "the filter module returned frame " + std::to_string(frameIndex + 1) + " at " +
                              std::to_string(info.w) + "x" + std::to_string(info.h) + " instead of " +
                              std::to_string(setup_.outputWidth) + "x" + std::to_string(setup_.outputHeight));
    const bool fromEdit = info.ycp_edit == frame.lent_.ycp_edit, fromTemp = info.ycp_edit == frame.lent_.ycp_temp;
    if (!fromEdit && !fromTemp)
        throw Failure(setup_.inputName, "the filter module returned a frame outside the host's buffers");
}

void FilterSession::ProcessRows(const amplexa::FrameRowSource& source, const amplexa::FrameRowSink& sink,
                                int frameIndex) {
    const int result = host_->ProcessRows(source, sink, setup_.outputWidth, setup_.outputHeight);
    if (result == FRAME_ROWS_DONE) return;
    const std::string frame = "frame " + std::to_string(frameIndex + 1);
    if (result == FRAME_ROWS_OTHER_SIZE) {
        int width = 0, height = 0;
        host_->ModuleOutputSize(&width, &height);
        throw Failure(setup_.inputName, "the filter module returned " + frame + " at " + std::to_string(width) + "x" +
                                            std::to_string(height) + " instead of " +
                                            std::to_string(setup_.outputWidth) + "x" +
                                            std::to_string(setup_.outputHeight));
    }
    // Unscaled (the sizes were checked before) or failed: memory it lacks.
    throw NotEnoughMemory(setup_.inputName, "the filter to scale " + frame + " from " +
                                                std::to_string(setup_.inputWidth) + "x" +
                                                std::to_string(setup_.inputHeight) + " to " +
                                                std::to_string(setup_.outputWidth) + "x" +
                                                std::to_string(setup_.outputHeight));
}

WorkSpread FilterSession::Spread() {
    WorkSpread spread;
    spread.workers = host_->workerCount();
    spread.available = [] { return !module_host::Host::OnPoolWorker(); };
    module_host::Host* host = host_.get();
    spread.run = [host](const std::function<void(int)>& job) {
        return host->RunOnIdleWorkers(
            [](int worker, int, void* param1, void*) { (*static_cast<const std::function<void(int)>*>(param1))(worker); },
            const_cast<std::function<void(int)>*>(&job), nullptr);
    };
    return spread;
}

module_host::KeyStore FilterSession::Finish() {
    if (open_) {
        host_->SendExit();
        open_ = false;
    }
    return host_->store();
}

}  // namespace amplexa_cli
