#include "exedit2/plugin_table.h"

#include "exedit2/video_filter.h"

namespace exedit2 {

namespace {

constexpr const wchar_t* kTrack = L"track";
constexpr const wchar_t* kCheck = L"check";
constexpr const wchar_t* kSelect = L"select";

// Kernel names and numbers as the 32-bit module's panel lists them.
const SelectEntry kSizeEntries[] = {
    {L"シーンに合わせる", kFitScene}, {L"×1.5", kTimes1_5}, {L"×2", kTimes2}, {L"×3", kTimes3},
    {L"×4", kTimes4},              {L"幅と高さ", kWidthAndHeight}, {nullptr, 0},
};
const SelectEntry kFlatEntries[] = {
    {L"Linner", 0}, {L"B-Spline", 1}, {L"Lanczos2", 2}, {L"Lanczos3", 3}, {nullptr, 0},
};
const SelectEntry kEdgeEntries[] = {
    {L"Linner", 0},   {L"Lanczos2", 2}, {L"Lanczos3", 3}, {L"Lanczos4", 4},
    {L"Lanczos5", 5}, {L"Lanczos6", 6}, {nullptr, 0},
};

const ItemValues kDefaults;

// The host writes every object's values into these records before it filters that object.
SelectItem sizeItem{kSelect, L"サイズ", kDefaults.size, kSizeEntries};
TrackItem widthItem{kTrack, L"幅", kDefaults.width, kSmallestSide, kLargestSide, 1};
TrackItem heightItem{kTrack, L"高さ", kDefaults.height, kSmallestSide, kLargestSide, 1};
SelectItem flatItem{kSelect, L"平坦部", kDefaults.flatKernel, kFlatEntries};
SelectItem edgeItem{kSelect, L"エッジ", kDefaults.edgeKernel, kEdgeEntries};
TrackItem noiseItem{kTrack, L"ノイズ低減", kDefaults.noiseReduction, 0, 40, 1};
TrackItem sharpnessItem{kTrack, L"シャープネス", kDefaults.sharpness, 0, 100, 1};
TrackItem deblurItem{kTrack, L"ぼけ低減", kDefaults.deblurring, 0, 3, 1};
CheckItem jaggyItem{kCheck, L"ジャギー低減", kDefaults.jaggyReduction};
// Last, after the items that projects saved before it already hold.
TrackItem detailItem{kTrack, L"ディテール復元", kDefaults.detail, 0, 100, 1};

void* items[] = {&sizeItem,  &widthItem,     &heightItem, &flatItem,  &edgeItem,   &noiseItem,
                 &sharpnessItem, &deblurItem, &jaggyItem, &detailItem, nullptr};

bool ProcessVideo(FilterProcVideo* video) {
    // Nothing may be thrown into the host.
    try {
        return FilterVideo(video, ReadItems());
    } catch (...) {
        return false;
    }
}

FilterPluginTable table{
    kFilterFlagVideo, L"Amplexa", nullptr, L"Amplexa version 1.0", items, ProcessVideo, nullptr, nullptr, nullptr,
};

}  // namespace

FilterPluginTable* PluginTable() { return &table; }

ItemValues ReadItems() {
    // Each value is read once, so that a call works with one reading of them.
    ItemValues values;
    values.size = sizeItem.value;
    values.width = widthItem.value;
    values.height = heightItem.value;
    values.flatKernel = flatItem.value;
    values.edgeKernel = edgeItem.value;
    values.noiseReduction = noiseItem.value;
    values.sharpness = sharpnessItem.value;
    values.deblurring = deblurItem.value;
    values.jaggyReduction = jaggyItem.value;
    values.detail = detailItem.value;
    return values;
}

}  // namespace exedit2
