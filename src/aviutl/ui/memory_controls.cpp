/*
 * Keeps combo and slider state in plain members and hands such controls out through a factory. A
 * combo holds its item list, its selection index and its edit text as separate state: adding or
 * deleting items leaves the text alone, while a reset, a selection or SetText changes it. Methods
 * that read, select or delete by index check it with IsItem first, so the list is not read outside
 * its bounds.
 */
#include "aviutl/ui/memory_controls.h"

#include <algorithm>
#include <new>

namespace {

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithIgnoringCase(const std::string& text, const std::string& prefix) {
    // Keeps text[i] in range below. An empty prefix matches every text.
    if (prefix.size() > text.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
    }
    return true;
}

}  // namespace

void CMemoryCombo::ResetContent() {
    items_.clear();
    selection_ = -1;
    text_.clear();
}

int CMemoryCombo::AddItem(const std::string& text, int data) {
    items_.push_back(Item{text, data});
    return ItemCount() - 1;
}

std::string CMemoryCombo::ItemText(int index) const { return IsItem(index) ? items_[index].text : std::string(); }

int CMemoryCombo::ItemData(int index) const { return IsItem(index) ? items_[index].data : -1; }

void CMemoryCombo::DeleteItem(int index) {
    if (!IsItem(index)) return;
    items_.erase(items_.begin() + index);
    // The edit field keeps its text, as a combo box's does.
    if (selection_ == index) {
        selection_ = -1;
    } else if (selection_ > index) {
        // Later items moved down one place: with item 3 selected, deleting item 1 leaves the same
        // item selected as 2.
        --selection_;
    }
}

void CMemoryCombo::Select(int index) {
    if (!IsItem(index)) {
        selection_ = -1;
        text_.clear();
        return;
    }
    selection_ = index;
    text_ = items_[index].text;
}

// Goes through Select, so the edit text becomes the item's whole text: with "320x240" and
// "640x480" listed, "64" selects index 1 and shows "640x480".
bool CMemoryCombo::SelectPrefix(const std::string& text) {
    for (int i = 0; i < ItemCount(); ++i) {
        if (StartsWithIgnoringCase(items_[i].text, text)) {
            Select(i);
            return true;
        }
    }
    return false;
}

std::string CMemoryCombo::Text() const { return text_.substr(0, kMaxTextChars); }

void CMemorySlider::SetRange(int maximum) {
    // A negative maximum would put clamp's upper bound below its lower one, which std::clamp does
    // not allow.
    maximum_ = std::max(0, maximum);
    // A position of 80 drops to 50 when the maximum becomes 50, and raising the maximum again does
    // not bring 80 back.
    position_ = std::clamp(position_, 0, maximum_);
}

void CMemorySlider::SetValue(int value) { position_ = std::clamp(value, 0, maximum_); }

std::unique_ptr<CComboControl> CMemoryControlFactory::CreateCombo(const ControlParent&, const char*, int, int, bool) {
    // A failed allocation gives a null pointer instead of an exception, so the caller has to test
    // the result.
    return std::unique_ptr<CComboControl>(new (std::nothrow) CMemoryCombo);
}

std::unique_ptr<CButtonControl> CMemoryControlFactory::CreateButton(const ControlParent&, const char*, int, int, int,
                                                                    int, int) {
    return std::unique_ptr<CButtonControl>(new (std::nothrow) CMemoryButton);
}

std::unique_ptr<CSliderControl> CMemoryControlFactory::CreateSlider(const ControlParent&, const char*, int, int) {
    return std::unique_ptr<CSliderControl>(new (std::nothrow) CMemorySlider);
}

std::unique_ptr<CCheckControl> CMemoryControlFactory::CreateCheck(const ControlParent&, const char*, int, int, int, int,
                                                                  int) {
    return std::unique_ptr<CCheckControl>(new (std::nothrow) CMemoryCheck);
}
