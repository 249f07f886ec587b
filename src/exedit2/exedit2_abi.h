// The 64-bit editor's filter plug-in records, declared member for member as
// the host reads them (by byte offset; x86-64 Windows layout, UTF-16 texts).
// Only the members this plug-in uses or must lay out are declared; the host's
// records have only ever grown at their ends.
#pragma once

#include <cstddef>
#include <cstdint>

namespace exedit2 {

struct PixelRgba {
    std::uint8_t r, g, b, a;  // straight alpha
};

struct SceneInfo {
    int width, height;  // the project's frame size
    int rate, scale;
    int sample_rate;
};

struct ObjectInfo {
    std::int64_t id;
    int frame, frame_total;
    double time, time_total;
    int width, height;  // the object's image now
    std::int64_t sample_index, sample_total;
    int sample_num, channel_num;
    std::int64_t effect_id;
    // Newer hosts have more members here; they are never read.
};

struct FilterProcVideo {
    const SceneInfo* scene;
    const ObjectInfo* object;
    // Copies the object's image, object->width x object->height, rows top to
    // bottom without padding, into the buffer.
    void (*get_image_data)(PixelRgba* buffer);
    // Replaces the object's image (another size resizes the object).
    void (*set_image_data)(const PixelRgba* buffer, int width, int height);
    void* get_image_texture2d;
    void* get_framebuffer_texture2d;
};

struct FilterProcAudio;

constexpr int kFilterFlagVideo = 1;

struct FilterPluginTable {
    int flag;
    const wchar_t* name;
    const wchar_t* label;
    const wchar_t* information;
    void** items;  // item records, ended by a null pointer
    bool (*func_proc_video)(FilterProcVideo* video);
    bool (*func_proc_audio)(FilterProcAudio* audio);
    void* (*func_create)(std::int64_t effect_id);
    void (*func_destroy)(std::int64_t effect_id, void* userdata);
};

// Setting items. The host writes each object's values into them just before
// it filters that object; the values they hold when first read are the defaults.
struct TrackItem {
    const wchar_t* type;  // L"track"
    const wchar_t* name;
    double value, min, max, step;
};

struct CheckItem {
    const wchar_t* type;  // L"check"
    const wchar_t* name;
    bool value;
};

struct SelectEntry {
    const wchar_t* name;  // null ends the list
    int value;
};

struct SelectItem {
    const wchar_t* type;  // L"select"
    const wchar_t* name;
    int value;  // the chosen entry's value
    const SelectEntry* list;
};

#if defined(_WIN64)
static_assert(sizeof(wchar_t) == 2, "UTF-16 texts");
static_assert(sizeof(PixelRgba) == 4, "PixelRgba layout");
static_assert(offsetof(SceneInfo, sample_rate) == 16, "SceneInfo layout");
static_assert(offsetof(ObjectInfo, frame) == 8 && offsetof(ObjectInfo, time) == 16, "ObjectInfo layout");
static_assert(offsetof(ObjectInfo, width) == 32 && offsetof(ObjectInfo, height) == 36, "ObjectInfo layout");
static_assert(offsetof(ObjectInfo, sample_index) == 40 && offsetof(ObjectInfo, channel_num) == 60, "ObjectInfo layout");
static_assert(offsetof(ObjectInfo, effect_id) == 64, "ObjectInfo layout");
static_assert(offsetof(FilterProcVideo, get_image_data) == 16, "FilterProcVideo layout");
static_assert(offsetof(FilterProcVideo, set_image_data) == 24, "FilterProcVideo layout");
static_assert(offsetof(FilterPluginTable, name) == 8 && offsetof(FilterPluginTable, items) == 32, "table layout");
static_assert(offsetof(FilterPluginTable, func_proc_video) == 40, "table layout");
static_assert(offsetof(FilterPluginTable, func_destroy) == 64 && sizeof(FilterPluginTable) == 72, "table layout");
static_assert(offsetof(TrackItem, value) == 16 && offsetof(TrackItem, step) == 40 && sizeof(TrackItem) == 48,
              "track layout");
static_assert(offsetof(CheckItem, value) == 16 && sizeof(CheckItem) == 24, "check layout");
static_assert(offsetof(SelectItem, value) == 16 && offsetof(SelectItem, list) == 24 && sizeof(SelectItem) == 32,
              "select layout");
static_assert(sizeof(SelectEntry) == 16, "select entry layout");
#endif

}  // namespace exedit2
