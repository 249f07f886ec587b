// The host of the filter module outside the editor: the command-line tool's
// and, with a log of the services kept beside it, the tests' stand-in editor
// (tests/support/standin_host.h). It loads the module by its file, talks to it
// only through GetFilterTable and the table it returns (and, where the native
// module has it, its row-wise frame procedure), and provides the host
// services the module calls: the filter-active switch, the per-filter key
// store (loadable from and savable to an INI file), the system information,
// and multi-threaded execution on a worker pool. Frame buffers sit between
// inaccessible guard pages, so any access outside them faults at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "aviutl/frame_row_export.h"
#include "platform/filter_abi.h"

namespace module_host {

// Where a guarded buffer sits between its two guard pages.
enum class GuardPlacement {
    FlushEnd,    // the last byte touches the page after the buffer
    FlushStart,  // the first byte touches the page before the buffer
};

// max_w x max_h host pixels, exactly, between two inaccessible pages.
class GuardedFrame {
public:
    GuardedFrame(int max_w, int max_h, GuardPlacement placement);
    ~GuardedFrame();
    GuardedFrame(const GuardedFrame&) = delete;
    GuardedFrame& operator=(const GuardedFrame&) = delete;

    bool ok() const { return pixels_ != nullptr; }
    PIXEL_YC* pixels() const { return pixels_; }
    int max_w() const { return max_w_; }
    int max_h() const { return max_h_; }
    PIXEL_YC* Row(int y) const { return pixels_ + static_cast<std::ptrdiff_t>(y) * max_w_; }

private:
    void* region_ = nullptr;
    std::size_t regionBytes_ = 0;
    PIXEL_YC* pixels_ = nullptr;
    int max_w_;
    int max_h_;
};

// The host's per-filter configuration: keys to texts. Integers are stored as
// decimal text, as an INI file holds them.
class KeyStore {
public:
    bool Has(const std::string& key) const { return values_.count(key) != 0; }
    std::string Get(const std::string& key) const;
    void Set(const std::string& key, const std::string& value) { values_[key] = value; }
    void Erase(const std::string& key) { values_.erase(key); }
    void Clear() { values_.clear(); }
    const std::map<std::string, std::string>& values() const { return values_; }

    // INI text: one "key=value" line per key under a [section] line. Loading
    // replaces the store's content; a missing file loads as empty. Saving
    // writes a temporary file of its own beside the target and renames it over
    // the target, so a failed save keeps the old file and saves of one file at
    // the same time each leave a whole file.
    bool LoadIni(const std::string& path, const std::string& section, std::string* error);
    bool SaveIni(const std::string& path, const std::string& section, std::string* error) const;
    // The same on texts: ReadIni replaces the store's content with the keys of
    // section in text; IniText is what SaveIni writes.
    void ReadIni(std::istream& text, const std::string& section);
    std::string IniText(const std::string& section) const;

private:
    std::map<std::string, std::string> values_;
};

// Told of the services the module asks for, as they are given (the tests
// keep a log of them, and hold workers back); every default does nothing.
class HostObserver {
public:
    virtual ~HostObserver() = default;
    virtual void MultiThreadCall() {}
    virtual void IniLoad() {}
    virtual void IniSave(const std::string& /*key*/) {}
    // A non-zero answer of the window procedure: a request to process the frame again.
    virtual void RedrawRequest() {}
    // A WM_COMMAND the filter window received from its controls.
    virtual void WindowCommand(WPARAM /*wparam*/) {}
    // Worker `worker` of the pool is about to run its part of a call (on its thread).
    virtual void WorkerStarting(int /*worker*/) {}
};

struct HostOptions {
    int max_w = 2048;  // SYS_INFO max_w, and the width of every frame buffer
    int max_h = 2048;
    int threads = 4;   // workers of exec_multi_thread_func; 0 gives no service (null slot)
    bool filterActive = true;
    HostObserver* observer = nullptr;  // outlives the host
};

class Host {
public:
    explicit Host(const HostOptions& options);
    HostObserver& observer() { return *observer_; }
    ~Host();  // unloads the module; sends no message
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    // Loads the module file and reads its table. False with *error on failure.
    bool Load(const std::string& modulePath, std::string* error);

    const FILTER_DLL* table() const { return table_; }
    FILTER* filter() { return &filter_; }  // the fp the module receives
    KeyStore& store() { return store_; }
    const HostOptions& options() const { return options_; }
    void SetFilterActive(bool active) { options_.filterActive = active; }

    // Window messages through the table's func_WndProc. On Windows the filter
    // window is a real window (its client area the table's x by y) whose
    // procedure hands every message to func_WndProc, as the editor's does, so
    // commands of the module's controls arrive the way they do there.
    BOOL SendInit();
    BOOL SendExit();
    BOOL SendWindowMessage(UINT message, WPARAM wparam, LPARAM lparam);

    // A frame buffer pair and its record, as the host lends them for one call.
    struct Frame {
        std::unique_ptr<GuardedFrame> edit;
        std::unique_ptr<GuardedFrame> temp;
        FILTER_PROC_INFO info{};
    };
    // Buffers of max_w x max_h with the given placement; the record holds w x h.
    std::unique_ptr<Frame> NewFrame(int w, int h, GuardPlacement placement = GuardPlacement::FlushEnd) const;
    // Calls func_proc with the frame's record.
    BOOL Process(Frame& frame);
    // Calls func_proc with a record over buffers the caller provides.
    BOOL ProcessRecord(FILTER_PROC_INFO& info);

    // The native module's row-wise frame procedure (GetFrameRowFunctions), or
    // null when the module has none of a version this host knows.
    const FRAME_ROW_FUNCTIONS* rowFunctions() const { return rowFunctions_; }
    // Through rowFunctions(), as func_proc is called: a FrameRowsResult.
    // FRAME_ROWS_FAILED when the module has no row functions.
    int ProcessRows(const amplexa::FrameRowSource& source, const amplexa::FrameRowSink& sink, int width, int height);
    // The output size the module's settings give now; false while it has none.
    bool ModuleOutputSize(int* width, int* height);

    // The worker pool behind exec_multi_thread_func; also usable directly.
    void RunOnAllWorkers(MultiThreadFunc func, void* param1, void* param2);
    // The same when the pool is free: false, with nothing run, on a thread of
    // the pool itself, while another call of the pool runs, or without a pool.
    // For work of the host's own between the module's parallel steps.
    bool RunOnIdleWorkers(MultiThreadFunc func, void* param1, void* param2);
    int workerCount() const;
    // Whether the calling thread is a worker of a host's pool.
    static bool OnPoolWorker();

    // get_sys_info and exec_multi_thread_func receive no FILTER record and serve
    // the host whose call into the module runs on the calling thread. While a
    // scope lives, they serve this host on this thread, as inside such a call
    // (for callers that use the services directly, such as tests).
    class ServiceScope {
    public:
        explicit ServiceScope(Host& host);
        ~ServiceScope();
        ServiceScope(const ServiceScope&) = delete;
        ServiceScope& operator=(const ServiceScope&) = delete;

    private:
        Host* previous_;
    };

private:
    struct Impl;
    HostOptions options_;
    std::unique_ptr<Impl> impl_;
    const FILTER_DLL* table_ = nullptr;
    const FRAME_ROW_FUNCTIONS* rowFunctions_ = nullptr;
    FILTER filter_{};
    EXFUNC exfunc_{};
    KeyStore store_;
    HostObserver quiet_;
    HostObserver* observer_;  // options_.observer, or quiet_
};

}  // namespace module_host
