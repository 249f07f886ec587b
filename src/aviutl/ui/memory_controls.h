// Controls without a window: each keeps the state its Win32 counterpart would
// show, and answers the panel the way that control would. Used where there is
// no filter window to build in (the Linux module) and wherever a window control
// cannot be created.
#pragma once

#include <string>
#include <vector>

#include "aviutl/ui/panel_controls.h"

// The edit text and the selection are independent: SetText can show a text that no item has while
// an item stays selected. Indices are positions in items_, so deleting an item renumbers those
// after it.
class CMemoryCombo final : public CComboControl {
public:
    void ResetContent() override;
    int AddItem(const std::string& text, int data) override;
    int ItemCount() const override { return static_cast<int>(items_.size()); }
    std::string ItemText(int index) const override;
    int ItemData(int index) const override;
    void DeleteItem(int index) override;
    int Selection() const override { return selection_; }
    void Select(int index) override;
    bool SelectPrefix(const std::string& text) override;
    std::string Text() const override;
    void SetText(const std::string& text) override { text_ = text; }
    // Only recorded, as there is nothing to paint; validBackground() reads it back.
    void SetValidBackground(bool valid) override { validBackground_ = valid; }
    // The same extent that CComboList records in Create, so a layout gets equal rows from both.
    int RowWidth() const override { return 200; }
    int RowHeight() const override { return 22; }

    bool validBackground() const { return validBackground_; }

private:
    struct Item {
        std::string text;
        int data;
    };
    // ItemCount is a signed int, so a negative index such as -1 compares correctly here.
    bool IsItem(int index) const { return index >= 0 && index < ItemCount(); }

    std::vector<Item> items_;
    // Either -1 or a valid index into items_; DeleteItem and ResetContent maintain this when the
    // list shrinks.
    int selection_ = -1;
    // Stored at full length; Text() cuts it to kMaxTextChars on reading.
    std::string text_;
    bool validBackground_ = true;
};

class CMemorySlider final : public CSliderControl {
public:
    void SetRange(int maximum) override;
    void SetValue(int value) override;
    int Position() const override { return position_; }
    int RowHeight() const override { return 24; }
    void SetEnabled(bool enabled) override { enabled_ = enabled; }

    int maximum() const { return maximum_; }
    bool enabled() const { return enabled_; }

private:
    int maximum_ = 0;
    int position_ = 0;
    bool enabled_ = true;
};

class CMemoryCheck final : public CCheckControl {
public:
    void SetChecked(bool checked) override { checked_ = checked; }
    bool Checked() const override { return checked_; }

private:
    bool checked_ = false;
};

// Needs no members, because the interface asks only for a virtual destructor.
class CMemoryButton final : public CButtonControl {};

class CMemoryControlFactory final : public CPanelControlFactory {
public:
    std::unique_ptr<CComboControl> CreateCombo(const ControlParent&, const char*, int, int, bool) override;
    std::unique_ptr<CButtonControl> CreateButton(const ControlParent&, const char*, int, int, int, int, int) override;
    std::unique_ptr<CSliderControl> CreateSlider(const ControlParent&, const char*, int, int) override;
    std::unique_ptr<CCheckControl> CreateCheck(const ControlParent&, const char*, int, int, int, int, int) override;
};
