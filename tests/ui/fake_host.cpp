/*
 * Stands in for the host application: a filter whose service table points at static functions
 * backed by an in-memory key store. Those functions receive no object pointer, so they find the
 * host through current_, which the constructor sets. Each one checks the handle it is given and
 * refuses a foreign one.
 */
#include "fake_host.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

// Only the most recently constructed host answers calls.
FakeHost* FakeHost::current_ = nullptr;

FakeHost::FakeHost(int maxWidth, int maxHeight) : max_w(maxWidth), max_h(maxHeight) {
    exfunc_.is_filter_active = IsFilterActive;
    exfunc_.ini_load_int = LoadInt;
    exfunc_.ini_save_int = SaveInt;
    exfunc_.ini_load_str = LoadStr;
    exfunc_.ini_save_str = SaveStr;
    exfunc_.get_sys_info = GetSysInfo;
    filter_.exfunc = &exfunc_;
    current_ = this;
}

FakeHost::~FakeHost() {
    // Cleared only if still current, so destroying an older host leaves a newer one in service.
    if (current_ == this) current_ = nullptr;
}

BOOL FakeHost::IsFilterActive(void* fp) {
    return current_ && fp == &current_->filter_ && current_->filterActive ? TRUE : FALSE;
}

// A missing key gives the default; stored text that is not a number reads as 0 through atoi.
int FakeHost::LoadInt(void* fp, char* key, int def) {
    if (!current_ || fp != &current_->filter_ || !current_->Has(key)) return def;
    return std::atoi(current_->store[key].c_str());
}

int FakeHost::SaveInt(void* fp, char* key, int value) {
    if (!current_ || fp != &current_->filter_) return FALSE;
    current_->store[key] = std::to_string(value);
    current_->savedKeys.push_back(key);
    return TRUE;
}

BOOL FakeHost::LoadStr(void* fp, char* key, char* buffer, char* def) {
    if (!current_ || fp != &current_->filter_) return FALSE;
    const std::string text = current_->Has(key) ? current_->store[key] : std::string(def);
    const std::size_t n = std::min(text.size(), current_->textServiceBytes);
    std::memcpy(buffer, text.data(), n);
    // Text that fills the whole service size is left without a terminator.
    if (n < current_->textServiceBytes) buffer[n] = '\0';
    return TRUE;
}

BOOL FakeHost::SaveStr(void* fp, char* key, char* text) {
    if (!current_ || fp != &current_->filter_) return FALSE;
    current_->store[key] = text;
    current_->savedKeys.push_back(key);
    return TRUE;
}

BOOL FakeHost::GetSysInfo(void* editp, SYS_INFO* info) {
    if (!current_ || editp != &current_->editSession_) return FALSE;
    std::memset(info, 0, sizeof(*info));
    info->max_w = current_->max_w;
    info->max_h = current_->max_h;
    return TRUE;
}
