// A stand-in for the 64-bit editor: takes a filter plug-in's table (from a
// module file it loads, or one already in the process), reads it and its
// items by byte offset as the editor does, writes item values into the records
// as the editor does before each call, and filters images through the
// plug-in's video procedure, recording what the plug-in hands back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace standin_exedit2 {

struct Rgba {
    std::uint8_t r, g, b, a;
    bool operator==(const Rgba& o) const { return r == o.r && g == o.g && b == o.b && a == o.a; }
};

struct Item {
    std::wstring type;
    std::wstring name;
    unsigned char* record = nullptr;
    // track
    double value = 0, min = 0, max = 0, step = 0;
    // check
    bool checked = false;
    // select: the entries and the chosen value
    int selected = 0;
    std::vector<std::pair<std::wstring, int>> entries;
};

struct Image {
    int width = 0, height = 0;
    std::vector<Rgba> pixels;
    Rgba& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
    const Rgba& at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

struct FilterResult {
    bool returned = false;  // the procedure's result
    int setCalls = 0;       // set_image_data calls
    Image image;            // the object's image afterwards
};

// What a call hands the plug-in; a null function can be asked for.
struct CallOptions {
    int sceneWidth = 1920, sceneHeight = 1080;
    bool nullScene = false;
    bool nullGetImage = false;
    bool nullSetImage = false;
};

class PluginHost {
public:
    // Loads the module file and calls InitializePlugin when it has one.
    static std::unique_ptr<PluginHost> Load(const std::string& path, std::string* error);
    // A table already in this process.
    static std::unique_ptr<PluginHost> FromTable(const void* table, std::string* error);
    ~PluginHost();
    PluginHost(const PluginHost&) = delete;
    PluginHost& operator=(const PluginHost&) = delete;

    int flag() const { return flag_; }
    const std::wstring& name() const { return name_; }
    const std::wstring& information() const { return information_; }
    bool hasVideoProcedure() const { return video_ != nullptr; }
    bool hasAudioProcedure() const { return audio_; }
    const std::vector<Item>& items() const { return items_; }
    // Exports of the module file beyond the table's (empty in process).
    const std::vector<std::string>& optionalExports() const { return optionalExports_; }

    // Writes a value into the item's record, as the editor does before a call.
    // False when there is no item of that name and type.
    bool SetTrack(const std::wstring& name, double value);
    bool SetCheck(const std::wstring& name, bool value);
    bool SetSelect(const std::wstring& name, int value);
    // Puts every record back to the values it had when the table was read.
    void RestoreDefaults();

    // One call of the video procedure for an object with this image. Safe to
    // call from several threads at once (each call has its own object).
    FilterResult Filter(const Image& image, const CallOptions& options = {});
    // The same with the image handed back into `output`, whose memory is
    // reused from one call to the next (for timing calls without the
    // stand-in's own allocations); returns the procedure's result and counts
    // set_image_data calls in *setCalls and the milliseconds spent in the
    // stand-in's own get_image_data and set_image_data in *hostMs (when not
    // null). `output` is the input when nothing is set.
    bool Filter(const Image& image, Image& output, int* setCalls, double* hostMs = nullptr,
                const CallOptions& options = {});

private:
    PluginHost() = default;
    bool ReadTable(const void* table, std::string* error);
    Item* Find(const std::wstring& name, const std::wstring& type);

    void* module_ = nullptr;
    void (*uninitialize_)() = nullptr;
    int flag_ = 0;
    std::wstring name_, information_;
    bool (*video_)(void*) = nullptr;
    bool audio_ = false;
    std::vector<Item> items_;
    std::vector<std::string> optionalExports_;
};

}  // namespace standin_exedit2
