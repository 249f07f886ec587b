// The frame procedure as the host calls it: a panel loaded from stored values,
// then frames of small random geometries (sizes 1, 31 and 32 among them, and
// frames larger than the output the buffers allow) with random settings in and
// out of range, on random counts of host worker threads and OpenMP threads.
// The host's two buffers hold exactly max_w x max_h pixels between guard
// pages, so a read or write outside them faults at once.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <omp.h>

#include <fuzzer/FuzzedDataProvider.h>

#include "aviutl/filter_table.h"
#include "aviutl/module_state.h"
#include "module_host/module_host.h"

namespace {

constexpr int kMostHostThreads = 8;
constexpr int kLargestBuffer = 160;

void Require(bool condition) {
    if (!condition) std::abort();
}

// What the host's services answer this input with.
struct HostState {
    int max_w = 64, max_h = 64;
    int threads = 1;  // 0: no exec_multi_thread_func
    std::string scale, scaleSelection;
    bool haveScale = false, haveSelection = false;
    int ints[6] = {};
    bool haveInt[6] = {};
} state;

constexpr const char* kIntKeys[6] = {"Flat", "Edge", "NoiseReduction", "Sharpness", "Deblurring", "Smoothing"};

// Worker pools of every size, made once: the module keeps per-thread memory
// between frames, as it does under a real host whose pool stays.
module_host::Host& Pool(int threads) {
    static std::unique_ptr<module_host::Host> pools[kMostHostThreads + 1];
    std::unique_ptr<module_host::Host>& pool = pools[threads];
    if (!pool) {
        module_host::HostOptions options;
        options.threads = threads;
        pool = std::make_unique<module_host::Host>(options);
    }
    return *pool;
}

BOOL IsFilterActive(void*) { return TRUE; }
int LoadInt(void*, char* key, int def) {
    for (int i = 0; i < 6; ++i)
        if (std::strcmp(key, kIntKeys[i]) == 0) return state.haveInt[i] ? state.ints[i] : def;
    return def;
}
int SaveInt(void*, char*, int) { return TRUE; }
BOOL LoadStr(void*, char* key, char* buffer, char* def) {
    std::string text = def ? def : "";
    if (std::strcmp(key, "Scale") == 0 && state.haveScale) text = state.scale;
    if (std::strcmp(key, "ScaleSel") == 0 && state.haveSelection) text = state.scaleSelection;
    // As the host does: at most 65535 bytes, the terminator only when it fits.
    const std::size_t n = std::min<std::size_t>(text.size(), 65535);
    std::memcpy(buffer, text.data(), n);
    if (n < 65535) buffer[n] = '\0';
    return TRUE;
}
BOOL SaveStr(void*, char*, char*) { return TRUE; }
BOOL GetSysInfo(void*, SYS_INFO* info) {
    std::memset(info, 0, sizeof(*info));
    info->max_w = state.max_w;
    info->max_h = state.max_h;
    return TRUE;
}
BOOL ExecMultiThread(MultiThreadFunc func, void* param1, void* param2) {
    Pool(state.threads).RunOnAllWorkers(func, param1, param2);
    return TRUE;
}

EXFUNC exfunc;
FILTER filter;
char editSession;

int Side(FuzzedDataProvider& input, int largest) {
    static const int kAwkward[] = {1, 2, 7, 8, 9, 31, 32, 33, 39, 40, 41};
    if (input.ConsumeBool()) return std::min(input.PickValueInArray(kAwkward), largest);
    return input.ConsumeIntegralInRange(1, largest);
}

int Setting(FuzzedDataProvider& input, int lowest, int highest) {
    switch (input.ConsumeIntegralInRange(0, 3)) {
    case 0:
        return input.ConsumeIntegral<int>();
    case 1:
        return input.ConsumeIntegralInRange(lowest - 3, highest + 3);
    default:
        return input.ConsumeIntegralInRange(lowest, highest);
    }
}

// Around the smallest output, around the largest the buffers hold, or any.
int OutputSide(FuzzedDataProvider& input, int bufferSide) {
    const int awkward[] = {0, 1, 31, 32, 33, bufferSide - 9, bufferSide - 8, bufferSide - 7, bufferSide};
    if (input.ConsumeBool()) return input.PickValueInArray(awkward);
    return Setting(input, 0, bufferSide);
}

void FillFrame(const module_host::GuardedFrame& frame, std::uint32_t seed, bool extreme) {
    std::uint32_t x = seed | 1;
    for (int y = 0; y < frame.max_h(); ++y) {
        PIXEL_YC* row = frame.Row(y);
        for (int i = 0; i < frame.max_w(); ++i) {
            x ^= x << 13, x ^= x >> 17, x ^= x << 5;
            if (extreme) {
                row[i] = PIXEL_YC{static_cast<short>(x), static_cast<short>(x >> 16), static_cast<short>(x >> 8)};
            } else {
                row[i] = PIXEL_YC{static_cast<short>(x % 4097), static_cast<short>(static_cast<int>(x >> 16) % 4097 - 2048),
                                  static_cast<short>(static_cast<int>(x >> 4) % 4097 - 2048)};
            }
        }
    }
}

void RunFrame(FuzzedDataProvider& input) {
    CConfigPanel* panel = configPanel.load();
    // Settings as they are after loading, or written straight into the fields,
    // whatever the panel would allow.
    if (input.ConsumeBool()) {
        panel->width = OutputSide(input, state.max_w);
        panel->height = OutputSide(input, state.max_h);
    }
    if (input.ConsumeBool()) panel->flatKernel = Setting(input, 0, 6);
    if (input.ConsumeBool()) panel->edgeKernel = Setting(input, 0, 6);
    if (input.ConsumeBool()) panel->noiseReduction = Setting(input, 0, 40);
    if (input.ConsumeBool()) panel->sharpness = Setting(input, 0, 100);
    if (input.ConsumeBool()) panel->deblurring = Setting(input, 0, 3);
    if (input.ConsumeBool()) panel->smoothing = Setting(input, 0, 1);
    state.threads = input.ConsumeIntegralInRange(0, kMostHostThreads);
    exfunc.exec_multi_thread_func = state.threads > 0 ? ExecMultiThread : nullptr;
    omp_set_num_threads(input.ConsumeIntegralInRange(1, 4));

    const auto placement = input.ConsumeBool() ? module_host::GuardPlacement::FlushEnd : module_host::GuardPlacement::FlushStart;
    module_host::GuardedFrame edit(state.max_w, state.max_h, placement);
    module_host::GuardedFrame temp(state.max_w, state.max_h, placement);
    Require(edit.ok() && temp.ok());
    FillFrame(edit, input.ConsumeIntegral<std::uint32_t>(), input.ConsumeBool());
    FillFrame(temp, 12345, false);

    FILTER_PROC_INFO info{};
    info.ycp_edit = edit.pixels();
    info.ycp_temp = temp.pixels();
    // Mostly a frame the buffers hold, sometimes one the record claims larger.
    const bool oversized = input.ConsumeIntegralInRange(0, 15) == 0;
    info.w = oversized ? Side(input, state.max_w + 16) : Side(input, state.max_w);
    info.h = oversized ? Side(input, state.max_h + 16) : Side(input, state.max_h);
    info.max_w = state.max_w;
    info.max_h = state.max_h;
    info.org_w = info.w;
    info.org_h = info.h;
    info.editp = &editSession;
    info.yc_size = static_cast<int>(sizeof(PIXEL_YC));
    info.line_size = info.max_w * info.yc_size;

    const FilterSettings settings = panel->Settings();
    const FILTER_PROC_INFO entry = info;
    std::vector<PIXEL_YC> before(edit.pixels(), edit.pixels() + static_cast<std::size_t>(state.max_w) * state.max_h);
    Require(func_proc(&filter, &info) == TRUE);

    const bool scaled = info.ycp_edit != entry.ycp_edit;
    if (scaled) {
        Require(info.ycp_edit == entry.ycp_temp && info.ycp_temp == entry.ycp_edit);
        Require(info.w == settings.width && info.h == settings.height);
        Require(settings.width >= 32 && settings.width <= state.max_w - 8);
        Require(settings.height >= 32 && settings.height <= state.max_h - 8);
    } else {
        Require(info.ycp_temp == entry.ycp_temp && info.w == entry.w && info.h == entry.h);
    }
    Require(std::memcmp(&info.max_w, &entry.max_w, sizeof(int) * 2) == 0 && info.line_size == entry.line_size);
    if (settings.width < 32 || settings.height < 32)
        Require(std::memcmp(before.data(), edit.pixels(), before.size() * sizeof(PIXEL_YC)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    exfunc.is_filter_active = IsFilterActive;
    exfunc.ini_load_int = LoadInt;
    exfunc.ini_save_int = SaveInt;
    exfunc.ini_load_str = LoadStr;
    exfunc.ini_save_str = SaveStr;
    exfunc.get_sys_info = GetSysInfo;
    filter.exfunc = &exfunc;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    state = HostState{};
    state.max_w = Side(input, kLargestBuffer);
    state.max_h = Side(input, kLargestBuffer);
    if ((state.haveScale = input.ConsumeBool())) state.scale = input.ConsumeRandomLengthString(64);
    if ((state.haveSelection = input.ConsumeBool())) state.scaleSelection = input.ConsumeRandomLengthString(24);
    for (int i = 0; i < 6; ++i)
        if ((state.haveInt[i] = input.ConsumeBool())) state.ints[i] = Setting(input, 0, i == 3 ? 100 : 40);

    func_WndProc(nullptr, WM_FILTER_INIT, 0, 0, &editSession, &filter);
    Require(configPanel.load() != nullptr);
    // One frame, and sometimes a second of another geometry through the same
    // module state.
    RunFrame(input);
    if (input.remaining_bytes() > 0 && input.ConsumeBool()) RunFrame(input);
    func_WndProc(nullptr, WM_FILTER_EXIT, 0, 0, &editSession, &filter);
    return 0;
}
