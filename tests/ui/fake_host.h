// A host service table for panel tests: the key store, the system information
// and the filter-active switch, without a module or a window. One instance at a
// time; it installs itself as the receiver of the services.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/filter_abi.h"

class FakeHost {
public:
    explicit FakeHost(int max_w = 2048, int max_h = 2048);
    ~FakeHost();
    FakeHost(const FakeHost&) = delete;
    FakeHost& operator=(const FakeHost&) = delete;

    FILTER* filter() { return &filter_; }
    void* editp() { return &editSession_; }

    int max_w;
    int max_h;
    bool filterActive = true;
    // Key store: every value as text, as an INI file holds it.
    std::map<std::string, std::string> store;
    std::vector<std::string> savedKeys;
    // Largest count of bytes ini_load_str writes; a text this long or longer
    // is written without its terminator.
    std::size_t textServiceBytes = 65535;

    bool Has(const std::string& key) const { return store.count(key) != 0; }

private:
    static FakeHost* current_;
    static BOOL IsFilterActive(void* fp);
    static int LoadInt(void* fp, char* key, int def);
    static int SaveInt(void* fp, char* key, int value);
    static BOOL LoadStr(void* fp, char* key, char* buffer, char* def);
    static BOOL SaveStr(void* fp, char* key, char* text);
    static BOOL GetSysInfo(void* editp, SYS_INFO* info);

    EXFUNC exfunc_{};
    FILTER filter_{};
    char editSession_ = 0;
};
