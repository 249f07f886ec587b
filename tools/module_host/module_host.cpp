#include "module_host/module_host.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

namespace module_host {

// --- key store ---------------------------------------------------------------------

std::string KeyStore::Get(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
}

bool KeyStore::LoadIni(const std::string& path, const std::string& section, std::string* error) {
    values_.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        if (errno == ENOENT) return true;  // nothing stored yet
        if (error) *error = path + ": cannot be read: " + std::strerror(errno);
        return false;
    }
    ReadIni(in, section);
    if (in.bad()) {
        values_.clear();
        if (error) *error = path + ": read error";
        return false;
    }
    return true;
}

void KeyStore::ReadIni(std::istream& in, const std::string& section) {
    values_.clear();
    std::string line;
    bool inSection = section.empty();
    while (std::getline(in, line)) {
        // CRLF line ends, and any stray CR before them: a value that kept one
        // would lose it when saved and read again.
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            const std::size_t close = line.find(']');
            inSection = close != std::string::npos && line.substr(1, close - 1) == section;
            continue;
        }
        if (!inSection) continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
}

std::string KeyStore::IniText(const std::string& section) const {
    std::string text;
    if (!section.empty()) text += '[' + section + "]\n";
    for (const auto& [key, value] : values_) text += key + '=' + value + '\n';
    return text;
}

namespace {

// Creates a file of its own beside path, one no other save uses at the same
// time; returns its descriptor, or -1 with errno set.
int CreateTemporaryBeside(const std::string& path, std::string* temporary) {
    static std::atomic<unsigned> sequence{0};
#ifdef _WIN32
    const unsigned long process = GetCurrentProcessId();
#else
    const unsigned long process = static_cast<unsigned long>(getpid());
#endif
    for (int attempt = 0; attempt < 100; ++attempt) {
        *temporary = path + ".tmp-" + std::to_string(process) + "-" + std::to_string(sequence.fetch_add(1));
#ifdef _WIN32
        const int fd = _open(temporary->c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
        const int fd = open(temporary->c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
#endif
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

bool WriteAll(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const std::size_t chunk = std::min<std::size_t>(text.size() - done, 1 << 20);
#ifdef _WIN32
        const int n = _write(fd, text.data() + done, static_cast<unsigned>(chunk));
#else
        const ssize_t n = write(fd, text.data() + done, chunk);
        if (n < 0 && errno == EINTR) continue;
#endif
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool KeyStore::SaveIni(const std::string& path, const std::string& section, std::string* error) const {
    std::string temporary;
    const int fd = CreateTemporaryBeside(path, &temporary);
    if (fd < 0) {
        if (error) *error = path + ": cannot be written: " + std::strerror(errno);
        return false;
    }
#ifdef _WIN32
    const bool wrote = WriteAll(fd, IniText(section));
    const bool written = _close(fd) == 0 && wrote;
#else
    // The file it replaces keeps its permissions.
    struct stat target;
    if (stat(path.c_str(), &target) == 0 && S_ISREG(target.st_mode)) fchmod(fd, target.st_mode & 07777);
    const bool wrote = WriteAll(fd, IniText(section));
    const bool written = close(fd) == 0 && wrote;
#endif
    if (!written) {
        if (error) *error = path + ": write failed: " + std::strerror(errno);
        std::remove(temporary.c_str());
        return false;
    }
#ifdef _WIN32
    // A replace that meets another save replacing the same file at that moment
    // is refused for a while; it goes through once that one is done.
    bool replaced = false;
    for (int attempt = 0; attempt < 200 && !replaced; ++attempt) {
        replaced = MoveFileExA(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (!replaced) Sleep(1);
    }
    if (!replaced) {
#else
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
#endif
        if (error) *error = path + ": cannot be replaced";
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}

// --- worker pool ----------------------------------------------------------------------

namespace {

// Where a thread sleeps until a 32-bit word changes, and how it is woken: on
// Linux the word itself is the futex, so the sleeper has no lock to take when
// it wakes; elsewhere a lock and a condition, which the sleeper holds only to
// see the word.
class WordSleep {
public:
    // Returns at once, or soon after, when the word is no longer `seen`.
    void Sleep(const std::atomic<std::uint32_t>& word, std::uint32_t seen) {
#ifdef __linux__
        while (word.load(std::memory_order_seq_cst) == seen) {
            syscall(SYS_futex, reinterpret_cast<const std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, seen, nullptr,
                    nullptr, 0);
        }
#else
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return word.load(std::memory_order_seq_cst) != seen; });
#endif
    }
    // After the word changed: wakes whoever sleeps on it.
    void Wake(std::atomic<std::uint32_t>& word) {
#ifdef __linux__
        syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
#else
        (void)word;
        { std::lock_guard<std::mutex> lock(mutex_); }  // a sleeper between its test and its wait has waited
        changed_.notify_all();
#endif
    }

private:
#ifndef __linux__
    std::mutex mutex_;
    std::condition_variable changed_;
#endif
};

// Set on the pool's own threads.
thread_local bool onPoolWorker = false;

// Runs each job once on every worker at the same time and returns when all are done.
//
// A call is a new number in each worker's word. A worker that has finished a
// call watches its word, spinning, for a while, as the next frame of a video
// comes within that time; then it sleeps and takes no processor time until
// the next call wakes it. The caller wakes the sleepers one by one, each with
// one system call and no lock: one wake-up of all at once on one word put
// several of them on the same processor, and the last of 15 began a call 1.3
// ms after the first; with a lock and a condition each, which every woken
// worker took in turn, 0.3 ms.
class WorkerPool {
public:
    WorkerPool(int count, HostObserver& observer)
        : observer_(observer), slots_(new Slot[static_cast<std::size_t>(count)]) {
        try {
            for (int i = 0; i < count; ++i) workers_.emplace_back([this, i] { Work(i); });
        } catch (...) {
            // A worker that cannot be started (no memory for its stack): the
            // others end before the error goes on.
            Stop();
            throw;
        }
    }
    ~WorkerPool() { Stop(); }
    void Stop() {
        stopping_.store(true, std::memory_order_relaxed);
        Call();
        for (auto& t : workers_) t.join();
    }
    int size() const { return static_cast<int>(workers_.size()); }

    void Run(MultiThreadFunc func, void* param1, void* param2) {
        // Read by the workers once they see the new call, and not changed
        // before all of them are done with it.
        func_ = func;
        param1_ = param1;
        param2_ = param2;
        pending_.store(size(), std::memory_order_relaxed);
        const std::uint32_t call = Call();
        // The caller waits for the whole call: it sleeps at once, leaving its
        // processor to the workers.
        for (std::uint32_t done; (done = done_.load(std::memory_order_acquire)) != call;) doneSleep_.Sleep(done_, done);
    }

private:
    struct alignas(64) Slot {
        std::atomic<std::uint32_t> call{0};  // the number of the call to run
        std::atomic<bool> asleep{false};
        WordSleep sleep;
    };

    // How long a worker that has finished a call watches for the next before
    // it sleeps.
    static constexpr std::chrono::microseconds kWatch{500};

    // Numbers the next call in every worker's word, and wakes those asleep.
    std::uint32_t Call() {
        const std::uint32_t call = ++calls_;
        for (int i = 0; i < size(); ++i) slots_[i].call.store(call, std::memory_order_seq_cst);
        for (int i = 0; i < size(); ++i) {
            Slot& slot = slots_[i];
            if (slot.asleep.load(std::memory_order_seq_cst)) slot.sleep.Wake(slot.call);
        }
        return call;
    }

    // The number of the next call, once it differs from `seen`.
    std::uint32_t NextCall(Slot& slot, std::uint32_t seen) {
        const auto watchEnd = std::chrono::steady_clock::now() + kWatch;
        for (int spin = 0;; ++spin) {
            const std::uint32_t call = slot.call.load(std::memory_order_acquire);
            if (call != seen) return call;
            if ((spin & 63) == 63) {
                if (std::chrono::steady_clock::now() >= watchEnd) break;
                // Others ready to run on this processor go first.
                std::this_thread::yield();
            }
#if defined(__i386__) || defined(__x86_64__)
            __builtin_ia32_pause();
#endif
        }
        slot.asleep.store(true, std::memory_order_seq_cst);
        // A call numbered after this is woken; one numbered before is seen here.
        slot.sleep.Sleep(slot.call, seen);
        slot.asleep.store(false, std::memory_order_relaxed);
        return slot.call.load(std::memory_order_acquire);
    }

    void Work(int id) {
        onPoolWorker = true;
        Slot& slot = slots_[static_cast<std::size_t>(id)];
        std::uint32_t seen = 0;
        for (;;) {
            seen = NextCall(slot, seen);
            if (stopping_.load(std::memory_order_relaxed)) return;
            observer_.WorkerStarting(id);
            func_(id, size(), param1_, param2_);
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                done_.store(seen, std::memory_order_release);
                doneSleep_.Wake(done_);
            }
        }
    }

    HostObserver& observer_;
    std::unique_ptr<Slot[]> slots_;
    std::vector<std::thread> workers_;
    MultiThreadFunc func_ = nullptr;
    void* param1_ = nullptr;
    void* param2_ = nullptr;
    std::uint32_t calls_ = 0;  // the caller's
    std::atomic<bool> stopping_{false};
    alignas(64) std::atomic<int> pending_{0};
    std::atomic<std::uint32_t> done_{0};
    WordSleep doneSleep_;
};

// The services receive the FILTER record the host gave the module; the host is
// found from it. exec_multi_thread_func receives no record: it serves the host
// whose call into the module is running on this thread.
std::mutex registryMutex;
std::map<const void*, Host*> hostsByFilter;
thread_local Host* callingHost = nullptr;

Host* HostOf(void* fp) {
    std::lock_guard<std::mutex> lock(registryMutex);
    auto it = hostsByFilter.find(fp);
    return it == hostsByFilter.end() ? nullptr : it->second;
}

struct CallScope {
    Host* previous;
    explicit CallScope(Host* host) : previous(callingHost) { callingHost = host; }
    ~CallScope() { callingHost = previous; }
};

// The host tells the module nothing about the buffer size of ini_load_str; this
// host fills at most this many bytes, and leaves out the terminator when the
// text is that long, as a careless host might.
constexpr std::size_t kStringServiceBytes = 65535;

char editSession;  // the editp handed to the module: an opaque handle

}  // namespace

struct Host::Impl {
    std::unique_ptr<WorkerPool> pool;
    std::mutex poolCall;  // one call of the pool at a time
#ifdef _WIN32
    HMODULE module = nullptr;
    HWND window = nullptr;
#else
    void* module = nullptr;
#endif
};

namespace services {

BOOL IsFilterActive(void* fp) {
    Host* host = HostOf(fp);
    return host && host->options().filterActive ? TRUE : FALSE;
}

int IniLoadInt(void* fp, char* key, int def) {
    Host* host = HostOf(fp);
    if (!host || !key) return def;
    host->observer().IniLoad();
    if (!host->store().Has(key)) return def;
    const std::string text = host->store().Get(key);
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || errno == ERANGE || value < INT_MIN || value > INT_MAX) return def;
    return static_cast<int>(value);
}

int IniSaveInt(void* fp, char* key, int value) {
    Host* host = HostOf(fp);
    if (!host || !key) return FALSE;
    host->observer().IniSave(key);
    host->store().Set(key, std::to_string(value));
    return TRUE;
}

BOOL IniLoadStr(void* fp, char* key, char* buffer, char* def) {
    Host* host = HostOf(fp);
    if (!host || !key || !buffer) return FALSE;
    host->observer().IniLoad();
    const std::string text = host->store().Has(key) ? host->store().Get(key) : std::string(def ? def : "");
    const std::size_t n = std::min(text.size(), kStringServiceBytes);
    std::memcpy(buffer, text.data(), n);
    if (n < kStringServiceBytes) buffer[n] = '\0';
    return TRUE;
}

BOOL IniSaveStr(void* fp, char* key, char* text) {
    Host* host = HostOf(fp);
    if (!host || !key || !text) return FALSE;
    host->observer().IniSave(key);
    host->store().Set(key, text);
    return TRUE;
}

BOOL GetSysInfo(void*, SYS_INFO* sip) {
    Host* host = callingHost;
    if (!host || !sip) return FALSE;
    std::memset(sip, 0, sizeof(*sip));
    sip->min_w = 32;
    sip->min_h = 32;
    sip->max_w = host->options().max_w;
    sip->max_h = host->options().max_h;
    sip->filter_n = 1;
    return TRUE;
}

BOOL ExecMultiThreadFunc(MultiThreadFunc func, void* param1, void* param2) {
    Host* host = callingHost;
    if (!host || !func) return FALSE;
    host->RunOnAllWorkers(func, param1, param2);
    return TRUE;
}

#ifdef _WIN32
// The editor's filter window: every message goes to the module first.
LRESULT CALLBACK FilterWindowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (Host* host = reinterpret_cast<Host*>(GetWindowLongPtrA(window, GWLP_USERDATA))) {
        if (message == WM_COMMAND) host->observer().WindowCommand(wparam);
        host->SendWindowMessage(message, wparam, lparam);
    }
    return DefWindowProcA(window, message, wparam, lparam);
}
#endif

}  // namespace services

Host::Host(const HostOptions& options)
    : options_(options), impl_(std::make_unique<Impl>()), observer_(options.observer ? options.observer : &quiet_) {
    if (options_.threads > 0) {
        impl_->pool = std::make_unique<WorkerPool>(options_.threads, *observer_);
    }
    exfunc_.is_filter_active = services::IsFilterActive;
    exfunc_.ini_load_int = services::IniLoadInt;
    exfunc_.ini_save_int = services::IniSaveInt;
    exfunc_.ini_load_str = services::IniLoadStr;
    exfunc_.ini_save_str = services::IniSaveStr;
    exfunc_.get_sys_info = services::GetSysInfo;
    exfunc_.exec_multi_thread_func = impl_->pool ? services::ExecMultiThreadFunc : nullptr;
    filter_.exfunc = &exfunc_;
    std::lock_guard<std::mutex> lock(registryMutex);
    hostsByFilter[&filter_] = this;
}

Host::~Host() {
    {
        std::lock_guard<std::mutex> lock(registryMutex);
        hostsByFilter.erase(&filter_);
    }
#ifdef _WIN32
    if (impl_->window) {
        // Its last messages find no host.
        SetWindowLongPtrA(impl_->window, GWLP_USERDATA, 0);
        DestroyWindow(impl_->window);
    }
#endif
    // The module stays loaded: its OpenMP workers may still be parked inside it,
    // and a real host, too, unloads plug-ins only when it exits.
}

bool Host::Load(const std::string& modulePath, std::string* error) {
    auto fail = [&](const std::string& why) {
        if (error) *error = modulePath + ": " + why;
        return false;
    };
    using GetFilterTableFunc = FILTER_DLL* (*)();
    GetFilterTableFunc getFilterTable = nullptr;
#ifdef _WIN32
    impl_->module = LoadLibraryA(modulePath.c_str());
    if (!impl_->module) return fail("cannot be loaded (error " + std::to_string(GetLastError()) + ")");
    // Through the generic function type, which GCC accepts as a cast between any two.
    getFilterTable = reinterpret_cast<GetFilterTableFunc>(
        reinterpret_cast<void (*)()>(GetProcAddress(impl_->module, "GetFilterTable")));
#else
    impl_->module = dlopen(modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!impl_->module) return fail(std::string("cannot be loaded: ") + dlerror());
    getFilterTable = reinterpret_cast<GetFilterTableFunc>(dlsym(impl_->module, "GetFilterTable"));
    // Optional: a module without it (or of a layout this host does not know)
    // is driven through func_proc alone.
    if (auto getRows = reinterpret_cast<GetFrameRowFunctionsFunc>(dlsym(impl_->module, kFrameRowFunctionsExport))) {
        const FRAME_ROW_FUNCTIONS* rows = getRows();
        if (rows && rows->version >= kFrameRowFunctionsVersion &&
            rows->size >= static_cast<int>(sizeof(FRAME_ROW_FUNCTIONS)) && rows->proc_rows && rows->output_size)
            rowFunctions_ = rows;
    }
#endif
    if (!getFilterTable) return fail("exports no GetFilterTable");
    table_ = getFilterTable();
    if (!table_) return fail("GetFilterTable returned no table");

    // The host hands the module a record of the table's layout, filled from the
    // table, with the host's own members set.
    std::memcpy(&filter_, table_, sizeof(FILTER));
    filter_.exfunc = &exfunc_;
#ifdef _WIN32
    filter_.dll_hinst = reinterpret_cast<HINSTANCE>(impl_->module);
    static const char* kClassName = "AmplexaStandinFilterWindow";
    static bool registered = [] {
        WNDCLASSA wc{};
        wc.lpfnWndProc = services::FilterWindowProc;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = kClassName;
        wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        return RegisterClassA(&wc) != 0;
    }();
    if (!registered) return fail("the filter window class cannot be registered");
    // The table's size is the client area the module lays its controls out in.
    constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    RECT frame{0, 0, std::max(table_->x, 64), std::max(table_->y, 64)};
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    impl_->window = CreateWindowExA(0, kClassName, table_->name ? table_->name : "", kStyle, 0, 0,
                                    frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                    GetModuleHandleA(nullptr), nullptr);
    if (!impl_->window) return fail("the filter window cannot be created");
    SetWindowLongPtrA(impl_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    filter_.hwnd = impl_->window;
#else
    filter_.dll_hinst = reinterpret_cast<HINSTANCE>(impl_->module);
    filter_.hwnd = nullptr;
#endif
    return true;
}

BOOL Host::SendWindowMessage(UINT message, WPARAM wparam, LPARAM lparam) {
    if (!table_ || !table_->func_WndProc) return FALSE;
    CallScope scope(this);
    const BOOL redraw = table_->func_WndProc(filter_.hwnd, message, wparam, lparam, &editSession, &filter_);
    if (redraw) observer_->RedrawRequest();
    return redraw;
}

BOOL Host::SendInit() { return SendWindowMessage(WM_FILTER_INIT, 0, 0); }
BOOL Host::SendExit() { return SendWindowMessage(WM_FILTER_EXIT, 0, 0); }

std::unique_ptr<Host::Frame> Host::NewFrame(int w, int h, GuardPlacement placement) const {
    auto frame = std::make_unique<Frame>();
    frame->edit = std::make_unique<GuardedFrame>(options_.max_w, options_.max_h, placement);
    frame->temp = std::make_unique<GuardedFrame>(options_.max_w, options_.max_h, placement);
    if (!frame->edit->ok() || !frame->temp->ok()) return nullptr;
    FILTER_PROC_INFO& info = frame->info;
    info = FILTER_PROC_INFO{};
    info.ycp_edit = frame->edit->pixels();
    info.ycp_temp = frame->temp->pixels();
    info.w = w;
    info.h = h;
    info.max_w = options_.max_w;
    info.max_h = options_.max_h;
    info.org_w = w;
    info.org_h = h;
    info.editp = &editSession;
    info.yc_size = static_cast<int>(sizeof(PIXEL_YC));
    info.line_size = options_.max_w * static_cast<int>(sizeof(PIXEL_YC));
    return frame;
}

BOOL Host::Process(Frame& frame) { return ProcessRecord(frame.info); }

BOOL Host::ProcessRecord(FILTER_PROC_INFO& info) {
    if (!table_ || !table_->func_proc) return FALSE;
    CallScope scope(this);
    return table_->func_proc(&filter_, &info);
}

int Host::ProcessRows(const amplexa::FrameRowSource& source, const amplexa::FrameRowSink& sink, int width,
                      int height) {
    if (!rowFunctions_) return FRAME_ROWS_FAILED;
    CallScope scope(this);
    return rowFunctions_->proc_rows(&filter_, &source, &sink, width, height);
}

bool Host::ModuleOutputSize(int* width, int* height) {
    *width = 0;
    *height = 0;
    if (!rowFunctions_) return false;
    CallScope scope(this);
    return rowFunctions_->output_size(&filter_, width, height) != FALSE;
}

Host::ServiceScope::ServiceScope(Host& host) : previous_(callingHost) { callingHost = &host; }
Host::ServiceScope::~ServiceScope() { callingHost = previous_; }

void Host::RunOnAllWorkers(MultiThreadFunc func, void* param1, void* param2) {
    observer_->MultiThreadCall();
    if (impl_->pool) {
        std::lock_guard<std::mutex> lock(impl_->poolCall);
        impl_->pool->Run(func, param1, param2);
    } else {
        func(0, 1, param1, param2);
    }
}

bool Host::RunOnIdleWorkers(MultiThreadFunc func, void* param1, void* param2) {
    if (!impl_->pool || onPoolWorker) return false;
    std::unique_lock<std::mutex> lock(impl_->poolCall, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    impl_->pool->Run(func, param1, param2);
    return true;
}

bool Host::OnPoolWorker() { return onPoolWorker; }

int Host::workerCount() const { return impl_->pool ? impl_->pool->size() : 0; }

}  // namespace module_host
