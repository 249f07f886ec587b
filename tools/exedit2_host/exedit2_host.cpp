/*
 * Reads a filter plug-in's table into a PluginHost and runs the plug-in's video procedure on
 * images held in memory. Load and FromTable both build the host through ReadTable; SetTrack,
 * SetCheck and SetSelect then write into the plug-in's own records, and Filter makes the call. The
 * callbacks that fetch and return pixels have no context argument, so Filter leaves the current
 * call in a thread-local pointer for them to find.
 */
#include "exedit2_host/exedit2_host.h"

#include <chrono>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#endif

namespace standin_exedit2 {

namespace {

// The editor's records, by byte offset.
template <typename T>
T At(const void* base, std::size_t offset) {
    // Copied with memcpy, so that an offset needs neither suitable alignment nor an object of type
    // T behind it.
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof(T));
    return value;
}
template <typename T>
void Put(void* base, std::size_t offset, T value) {
    std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof(T));
}

std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

// FilterProcVideo, SceneInfo and ObjectInfo as the editor lays them out.
struct SceneRecord {
    int width, height, rate, scale, sample_rate;
};
struct ObjectRecord {
    std::int64_t id;
    int frame, frame_total;
    double time, time_total;
    int width, height;
    std::int64_t sample_index, sample_total;
    int sample_num, channel_num;
    std::int64_t effect_id;
    // Filter fills these bytes with 0xCD, so a plug-in that reads past effect_id gets conspicuous
    // values instead of zeros.
    unsigned char newer[64];  // members of newer hosts, never to be read
};
struct VideoRecord {
    const SceneRecord* scene;
    const ObjectRecord* object;
    void (*get_image_data)(Rgba* buffer);
    void (*set_image_data)(const Rgba* buffer, int width, int height);
    void* get_image_texture2d;
    void* get_framebuffer_texture2d;
};
// The offsets hold only with 8-byte pointers and the usual padding; a build where they differ
// stops here instead of handing over misplaced members.
static_assert(offsetof(ObjectRecord, width) == 32 && offsetof(ObjectRecord, effect_id) == 64, "ObjectInfo");
static_assert(offsetof(VideoRecord, set_image_data) == 24, "FilterProcVideo");

// The object of the call running on this thread.
struct CallState {
    const Image* input;
    Image* output;
    int setCalls;
    double hostMs;
};
// One pointer per thread lets calls run side by side. It is set only while Filter is inside the
// procedure, so the callbacks must be called during that time and on that same thread.
thread_local CallState* currentCall = nullptr;

// Adds the time of its scope to the call's host time.
class HostTime {
public:
    HostTime() : start_(std::chrono::steady_clock::now()) {}
    ~HostTime() {
        // Reads currentCall when the scope ends, so a HostTime may live only inside a callback of
        // a running call.
        currentCall->hostMs +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_;
};

// Copies the whole input, so the buffer must have room for width * height pixels.
void GetImageData(Rgba* buffer) {
    HostTime time;
    const Image& image = *currentCall->input;
    std::memcpy(buffer, image.pixels.data(), image.pixels.size() * sizeof(Rgba));
}

// Each call replaces the whole output, so the last one wins. A null buffer gives a fully
// transparent black image of the requested size. assign keeps the vector's memory when it is
// already large enough.
void SetImageData(const Rgba* buffer, int width, int height) {
    HostTime time;
    Image& image = *currentCall->output;
    ++currentCall->setCalls;
    image.width = width;
    image.height = height;
    if (buffer) {
        image.pixels.assign(buffer, buffer + static_cast<std::size_t>(width) * height);
    } else {
        image.pixels.assign(static_cast<std::size_t>(width) * height, Rgba{0, 0, 0, 0});
    }
}

}  // namespace

std::unique_ptr<PluginHost> PluginHost::FromTable(const void* table, std::string* error) {
    std::unique_ptr<PluginHost> host(new PluginHost);
    if (!host->ReadTable(table, error)) return nullptr;
    return host;
}

std::unique_ptr<PluginHost> PluginHost::Load(const std::string& path, std::string* error) {
#ifdef _WIN32
    HMODULE module = LoadLibraryA(path.c_str());
    if (!module) {
        *error = "cannot load " + path + " (error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    auto getTable = reinterpret_cast<const void* (*)()>(GetProcAddress(module, "GetFilterPluginTable"));
    if (!getTable) {
        *error = path + " has no GetFilterPluginTable";
        // No host owns the module yet, so it is freed by hand.
        FreeLibrary(module);
        return nullptr;
    }
    std::unique_ptr<PluginHost> host(new PluginHost);
    // From here the destructor frees the module, so the returns below need no clean-up of their
    // own.
    host->module_ = module;
    auto initialize = reinterpret_cast<bool (*)(unsigned int)>(GetProcAddress(module, "InitializePlugin"));
    host->uninitialize_ = reinterpret_cast<void (*)()>(GetProcAddress(module, "UninitializePlugin"));
    if (initialize) host->optionalExports_.push_back("InitializePlugin");
    if (host->uninitialize_) host->optionalExports_.push_back("UninitializePlugin");
    if (initialize && !initialize(2003000)) {
        *error = path + " refused the host's version";
        return nullptr;
    }
    // The table is fetched only after InitializePlugin, when there is one, has accepted.
    if (!host->ReadTable(getTable(), error)) return nullptr;
    return host;
#else
    *error = "module files load only on Windows: " + path;
    return nullptr;
#endif
}

PluginHost::~PluginHost() {
#ifdef _WIN32
    if (module_) {
        // Must run before FreeLibrary, since the function lives in the module. A host made by
        // FromTable has no module and skips both.
        if (uninitialize_) uninitialize_();
        FreeLibrary(static_cast<HMODULE>(module_));
    }
#endif
}

// Copies texts and starting values, but each Item keeps a pointer to the plug-in's record, so the
// table's items must outlive the host. An unknown item type fails the whole read, because the
// layout of its record is not known.
bool PluginHost::ReadTable(const void* table, std::string* error) {
    if (!table) {
        *error = "the table is null";
        return false;
    }
    flag_ = At<int>(table, 0);
    name_ = Text(At<const wchar_t*>(table, 8));
    information_ = Text(At<const wchar_t*>(table, 24));
    void** items = At<void**>(table, 32);
    video_ = At<bool (*)(void*)>(table, 40);
    audio_ = At<void*>(table, 48) != nullptr;
    // The list ends at a null pointer, and a table without a list simply has no items.
    for (std::size_t i = 0; items && items[i]; ++i) {
        Item item;
        item.record = static_cast<unsigned char*>(items[i]);
        item.type = Text(At<const wchar_t*>(item.record, 0));
        item.name = Text(At<const wchar_t*>(item.record, 8));
        if (item.type == L"track") {
            item.value = At<double>(item.record, 16);
            item.min = At<double>(item.record, 24);
            item.max = At<double>(item.record, 32);
            item.step = At<double>(item.record, 40);
        } else if (item.type == L"check") {
            item.checked = At<bool>(item.record, 16);
        } else if (item.type == L"select") {
            item.selected = At<int>(item.record, 16);
            const unsigned char* entry = At<const unsigned char*>(item.record, 24);
            // Entries are 16 bytes apart, with the text pointer at 0 and the value at 8; a null
            // text ends them.
            for (; entry && At<const wchar_t*>(entry, 0); entry += 16) {
                item.entries.emplace_back(Text(At<const wchar_t*>(entry, 0)), At<int>(entry, 8));
            }
        } else {
            *error = "item " + std::to_string(i) + " has an unknown type";
            return false;
        }
        items_.push_back(std::move(item));
    }
    return true;
}

// The type must match as well as the name; among equal items the first is taken.
Item* PluginHost::Find(const std::wstring& name, const std::wstring& type) {
    for (Item& item : items_) {
        if (item.name == name && item.type == type) return &item;
    }
    return nullptr;
}

bool PluginHost::SetTrack(const std::wstring& name, double value) {
    Item* item = Find(name, L"track");
    // Offset 16 is where ReadTable found the value. Only the record changes: item->value keeps the
    // value first read, which RestoreDefaults depends on. The value is not held to min and max.
    if (item) Put<double>(item->record, 16, value);
    return item != nullptr;
}

bool PluginHost::SetCheck(const std::wstring& name, bool value) {
    Item* item = Find(name, L"check");
    if (item) Put<bool>(item->record, 16, value);
    return item != nullptr;
}

bool PluginHost::SetSelect(const std::wstring& name, int value) {
    Item* item = Find(name, L"select");
    if (item) Put<int>(item->record, 16, value);
    return item != nullptr;
}

void PluginHost::RestoreDefaults() {
    for (const Item& item : items_) {
        if (item.type == L"track") Put<double>(item.record, 16, item.value);
        if (item.type == L"check") Put<bool>(item.record, 16, item.checked);
        if (item.type == L"select") Put<int>(item.record, 16, item.selected);
    }
}

FilterResult PluginHost::Filter(const Image& image, const CallOptions& options) {
    FilterResult result;
    result.returned = Filter(image, result.image, &result.setCalls, nullptr, options);
    return result;
}

// setCalls must not be null, as it is always written; hostMs may be.
bool PluginHost::Filter(const Image& image, Image& output, int* setCalls, double* hostMs, const CallOptions& options) {
    SceneRecord scene{options.sceneWidth, options.sceneHeight, 30, 1, 48000};
    ObjectRecord object{};
    object.id = 1;
    object.width = image.width;
    object.height = image.height;
    object.effect_id = 7;
    std::memset(object.newer, 0xCD, sizeof(object.newer));
    VideoRecord video{};
    video.scene = options.nullScene ? nullptr : &scene;
    video.object = &object;
    video.get_image_data = options.nullGetImage ? nullptr : GetImageData;
    video.set_image_data = options.nullSetImage ? nullptr : SetImageData;

    CallState call{&image, &output, 0, 0.0};
    // Kept and put back, so that a call made from within another on the same thread leaves the
    // outer one intact.
    CallState* previous = currentCall;
    currentCall = &call;
    // A table without a video procedure counts as a call that returned false.
    const bool returned = video_ && video_(&video);
    currentCall = previous;
    // Nothing was set, so the object keeps its image and the output becomes a copy of the input.
    if (call.setCalls == 0) {
        output.width = image.width;
        output.height = image.height;
        output.pixels = image.pixels;
    }
    *setCalls = call.setCalls;
    if (hostMs) *hostMs = call.hostMs;
    return returned;
}

}  // namespace standin_exedit2
