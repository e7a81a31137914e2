#pragma once
// The engine's library manager: hands out the procedure tables of the engine's library modules by name.
// Tables live for the whole process, because the module keeps the pointers it was given for its own life.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace host {

struct SettingRead {
    std::string section;
    std::string key;
    uint32_t defaultValue;
    int answer;
};

class LibraryManager {
public:
    static LibraryManager& instance();

    // The table to place at load record offset 48.
    void* table();
    // The table handed out for a name (also when it is withheld), so tests can compare addresses.
    void* tableOf(const std::string& name);

    // A withheld name leaves the caller's pointer untouched.
    void withhold(const std::string& name);
    void setSetting(const std::string& key, int value);
    void clearSetting(const std::string& key);

    std::vector<std::string> namesAsked() const;
    std::vector<SettingRead> settingReads() const;
    void clearRecords();
    void reset(); // records, settings and withheld names

private:
    LibraryManager() = default;
    static int lookup(const char* name, void* reserved, void** table);
    static int readIntSetting(const char* section, const char* key, uint32_t defaultValue);

    mutable std::mutex mutex_;
    std::vector<std::string> namesAsked_;
    std::vector<SettingRead> settingReads_;
    std::map<std::string, int> settings_;
    std::set<std::string> withheld_;
    std::map<std::string, std::vector<void*>> tables_;
};

} // namespace host
