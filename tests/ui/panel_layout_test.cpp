// What the panel asks its control factory for: the layout of the filter window
// and the controls' ids, labels and kinds, in the order they are created.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fake_host.h"
#include "aviutl/ui/config_panel.h"
#include "aviutl/ui/memory_controls.h"

namespace {

// One control request as the factory received it. Values a request does not carry are stored as 0
// or false, so a combo or slider has x, width and height 0, and expected rows must spell those
// zeros out.
struct Created {
    std::string kind;
    std::string text;
    int x, y, width, height, id;
    bool dropDownList;
    bool operator==(const Created& o) const {
        return kind == o.kind && text == o.text && x == o.x && y == o.y && width == o.width && height == o.height &&
               id == o.id && dropDownList == o.dropDownList;
    }
};

// Lets a failed comparison print readable rows. The text is not printed, so two rows that differ
// only in their label look the same in the failure message.
std::ostream& operator<<(std::ostream& out, const Created& c) {
    return out << c.kind << " id " << c.id << " at " << c.x << "," << c.y << " " << c.width << "x" << c.height
               << (c.dropDownList ? " drop-down" : "");
}

// Logs each request and answers with an in-memory control, so a panel can be built without a
// window. The parent passed in is ignored.
class RecordingFactory : public CPanelControlFactory {
public:
    // The log is borrowed, not owned, and must outlive the factory. The panel takes the factory,
    // so the tests declare the log before the panel, which is then destroyed first.
    explicit RecordingFactory(std::vector<Created>* log, bool failEverything = false)
        : log_(log), fail_(failEverything) {}

    std::unique_ptr<CComboControl> CreateCombo(const ControlParent&, const char* label, int y, int id,
                                               bool dropDownList) override {
        // Logged before the result is chosen, so a request that gets nullptr is recorded too.
        log_->push_back({"combo", label, 0, y, 0, 0, id, dropDownList});
        return fail_ ? nullptr : std::make_unique<CMemoryCombo>();
    }
    std::unique_ptr<CButtonControl> CreateButton(const ControlParent&, const char* text, int x, int y, int width,
                                                 int height, int id) override {
        log_->push_back({"button", text, x, y, width, height, id, false});
        return fail_ ? nullptr : std::make_unique<CMemoryButton>();
    }
    std::unique_ptr<CSliderControl> CreateSlider(const ControlParent&, const char* label, int y, int id) override {
        log_->push_back({"slider", label, 0, y, 0, 0, id, false});
        return fail_ ? nullptr : std::make_unique<CMemorySlider>();
    }
    std::unique_ptr<CCheckControl> CreateCheck(const ControlParent&, const char* text, int x, int y, int width,
                                               int height, int id) override {
        log_->push_back({"check", text, x, y, width, height, id, false});
        return fail_ ? nullptr : std::make_unique<CMemoryCheck>();
    }

private:
    std::vector<Created>* log_;
    bool fail_;
};

TEST(PanelLayoutTest, ControlsAreCreatedRowByRow) {
    FakeHost host;
    std::vector<Created> log;
    CConfigPanel panel(std::make_unique<RecordingFactory>(&log));
    panel.Build(host.editp(), nullptr, host.filter());
    // The rows are in creation order, which is not id order: 40003 and 40004 come before 40001,
    // and 40009 before 40008. From y 12 to 78 the rows are 22 apart, from 78 to 174 they are 24
    // apart.
    const std::vector<Created> expected{
        {"combo", "Size", 0, 12, 0, 0, 40000, false},
        {"button", "Add", 216, 12, 30, 20, 40003, false},
        {"button", "Del", 254, 12, 30, 20, 40004, false},
        {"combo", "\x95\xbd\x92\x52\x95\x94", 0, 34, 0, 0, 40001, true},
        {"combo", "\x83\x47\x83\x62\x83\x57", 0, 56, 0, 0, 40002, true},
        {"slider", "\x83\x6d\x83\x43\x83\x59\x92\xe1\x8c\xb8", 0, 78, 0, 0, 40005, false},
        {"slider", "\x83\x56\x83\x83\x81\x5b\x83\x76\x83\x6c\x83\x58", 0, 102, 0, 0, 40006, false},
        {"slider", "\x82\xda\x82\xaf\x92\xe1\x8c\xb8", 0, 126, 0, 0, 40007, false},
        {"slider", "\x83\x66\x83\x42\x83\x65\x81\x5b\x83\x8b\x95\x9c\x8c\xb3", 0, 150, 0, 0, 40009, false},
        {"check", "\x83\x57\x83\x83\x83\x4d\x81\x5b\x92\xe1\x8c\xb8", 8, 174, 236, 20, 40008, false},
    };
    // Vector equality compares position by position, so a swapped order fails even when every
    // control is right.
    EXPECT_EQ(log, expected);
    EXPECT_EQ(panel.addWidth, 30);
    EXPECT_EQ(panel.delHeight, 20);
    EXPECT_EQ(panel.smoothingWidth, 310);
    EXPECT_EQ(panel.smoothingHeight, 20);
    panel.SaveAndDestroy();
}

// Controls that cannot be created leave the settings as they would be with them.
TEST(PanelLayoutTest, MissingControlsKeepTheSettings) {
    FakeHost host(1280, 720);
    host.store["NoiseReduction"] = "55";
    host.store["Edge"] = "5";
    std::vector<Created> log;
    CConfigPanel panel(std::make_unique<RecordingFactory>(&log, /*failEverything=*/true));
    panel.Build(host.editp(), nullptr, host.filter());
    const FilterSettings s = panel.Settings();
    // The store holds no size here, so 640x480 has to come from the defaults.
    EXPECT_EQ(s.width, 640);
    EXPECT_EQ(s.height, 480);
    EXPECT_EQ(s.noiseReduction, 55);
    EXPECT_EQ(s.edgeKernel, 5);
    // The factory returned nullptr for this list, yet it is dereferenced: the panel must hold a
    // usable control even then.
    EXPECT_EQ(panel.sizeList->ItemCount(), 2);
    panel.SaveAndDestroy();
    // Indexing the map adds an empty text for an absent key, so a value that was never saved shows
    // up as a mismatch.
    EXPECT_EQ(host.store["Scale"], CConfigPanel::kDefaultSizeList);
    EXPECT_EQ(host.store["ScaleSel"], "640x480");
    EXPECT_EQ(host.store["NoiseReduction"], "55");
}

}  // namespace
