// The filter's settings panel: the nine settings the frame procedure reads,
// the output sizes known to the user, and their persistence in the host's
// per-filter configuration (read when the panel is built, written when it is
// destroyed). Its controls come from a CPanelControlFactory; the panel's
// behaviour is the same whichever controls it has.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "aviutl/ui/output_size.h"
#include "aviutl/ui/panel_controls.h"
#include "frame/filter_settings.h"
#include "platform/filter_abi.h"

// Control ids of the panel, and the notification codes its commands carry.
namespace panel_ids {
constexpr int kSizeList = 40000;
constexpr int kFlatList = 40001;
constexpr int kEdgeList = 40002;
constexpr int kAddButton = 40003;
constexpr int kDelButton = 40004;
constexpr int kNoiseSlider = 40005;
constexpr int kSharpnessSlider = 40006;
constexpr int kDeblurSlider = 40007;
constexpr int kSmoothingCheck = 40008;
constexpr int kDetailSlider = 40009;

constexpr int kButtonClicked = 0;     // BN_CLICKED
constexpr int kSelectionChange = 1;   // CBN_SELCHANGE
constexpr int kEditChange = 5;        // CBN_EDITCHANGE
constexpr int kEditUpdate = 6;        // CBN_EDITUPDATE
constexpr int kSliderChange = 0x300;  // EN_CHANGE, sent by a slider after every move
}  // namespace panel_ids

class CConfigPanel {
public:
    // The settings the frame procedure reads, first and in this order (detail,
    // the newest, last). Written on the filter window's thread, read on the
    // frame thread without a lock: each is one whole 32-bit store. width is
    // written before height.
    std::atomic<std::int32_t> width{0};
    std::atomic<std::int32_t> height{0};
    std::atomic<std::int32_t> edgeKernel{0};
    std::atomic<std::int32_t> flatKernel{0};
    std::atomic<std::int32_t> noiseReduction{0};
    std::atomic<std::int32_t> sharpness{0};
    std::atomic<std::int32_t> deblurring{0};
    std::atomic<std::int32_t> smoothing{0};
    std::atomic<std::int32_t> detail{0};

    HFONT font = nullptr;
    HWND window = nullptr;
    std::int32_t maxWidth = 0;  // host's largest frame width less 8
    std::int32_t maxHeight = 0;
    FILTER* filter = nullptr;
    std::unique_ptr<CComboControl> sizeList;
    std::unique_ptr<CComboControl> flatList;
    std::unique_ptr<CComboControl> edgeList;
    std::unique_ptr<CButtonControl> addButton;
    std::int32_t addWidth = 0;
    std::int32_t addHeight = 0;
    std::unique_ptr<CButtonControl> delButton;
    std::int32_t delWidth = 0;
    std::int32_t delHeight = 0;
    std::unique_ptr<CSliderControl> noiseSlider;
    std::unique_ptr<CSliderControl> sharpnessSlider;
    std::unique_ptr<CSliderControl> deblurSlider;
    std::unique_ptr<CSliderControl> detailSlider;
    std::unique_ptr<CCheckControl> smoothingCheck;
    std::int32_t smoothingWidth = 0;
    std::int32_t smoothingHeight = 0;
    OutputSizeSet sizes;

    // With controls that have no window.
    CConfigPanel();
    explicit CConfigPanel(std::unique_ptr<CPanelControlFactory> factory);
    ~CConfigPanel();
    CConfigPanel(const CConfigPanel&) = delete;
    CConfigPanel& operator=(const CConfigPanel&) = delete;

    // Records the host's window and filter record, takes the size limits from
    // the host's system information, creates the controls and loads every
    // setting. Returns true.
    bool Build(void* editp, HWND window, FILTER* filter);
    // Writes every setting back, then releases the controls, the font and the sizes.
    void SaveAndDestroy();

    // WM_COMMAND from the panel's controls: 1 when a setting was changed or
    // touched, 0 otherwise (any other message gives 0).
    int OnCommand(UINT message, WPARAM wParam);
    int OnSizeNotify(int code);
    int OnFlatNotify(int code);
    int OnEdgeNotify(int code);
    int OnAdd();
    int OnDel();

    // Adds the sizes of a list text to sizes and offers the valid ones in the size list.
    void ReadSizeList(std::string_view listText);
    void LoadSizes();
    void SaveSizes();
    void LoadKernels();

    bool IsValidSize(const OutputSize& size) const { return ::IsValidSize(size, maxWidth, maxHeight); }
    // Whether the last size text examined was a valid size (the size list's background).
    bool sizeTextValid() const { return sizeTextValid_; }

    FilterSettings Settings() const;

    // Key texts of the host's configuration.
    static constexpr const char* kDefaultSizeList = "640x480,720x480,1280x720,1280x960,1440x1080,1920x1080";
    static constexpr const char* kDefaultSizeSelection = "640x480";

private:
    int LoadInt(const char* key, int defaultValue) const;
    void SaveInt(const char* key, int value) const;
    // The stored text of key, or defaultText; any length and content is safe.
    std::string LoadText(const char* key, const char* defaultText) const;
    void SaveText(const char* key, const std::string& text) const;
    void ShowSizeValidity(bool valid);
    // The detail stage takes deblurring's place while it is on: the deblurring
    // slider is greyed then (its value stays, and comes back into use at 0).
    void ShowDeblurAvailability();
    void ReleaseFont();

    std::unique_ptr<CPanelControlFactory> factory_;
    bool sizeTextValid_ = true;
};

static_assert(sizeof(std::atomic<std::int32_t>) == 4, "each setting is one 32-bit value");
