/*
 * Answers library lookups with function tables and serves integer settings that a test has set.
 * The manager's own table leads to lookup, which hands out one table per name, and the TSLMEMINI
 * table leads to readIntSetting. The callbacks are plain functions without a context argument, so
 * they reach the shared state through instance() and guard it with mutex_.
 */
#include "host/LibraryManager.h"

namespace host {
namespace {

constexpr size_t kTableEntries = 8;
constexpr size_t kLookupIndex = 2;
constexpr size_t kReadIntIndex = 3;

// Entries of tables the module never calls; distinct tables keep their addresses apart.
int unusedEntry() {
    return 0;
}

template <typename F> void* entry(F function) {
    return reinterpret_cast<void*>(function);
}

} // namespace

LibraryManager& LibraryManager::instance() {
    // Never destroyed: the module may still read a table while the process exits.
    static LibraryManager* manager = new LibraryManager();
    return *manager;
}

void* LibraryManager::table() {
    static void* managerTable[kTableEntries] = {};
    managerTable[kLookupIndex] = entry(&LibraryManager::lookup);
    for (size_t i = 0; i < kTableEntries; ++i)
        if (i != kLookupIndex) managerTable[i] = entry(&unusedEntry);
    return managerTable;
}

void* LibraryManager::tableOf(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto& table = tables_[name];
    // Filled on the first request only, so later requests for a name get the same table.
    if (table.empty()) {
        table.assign(kTableEntries, entry(&unusedEntry));
        if (name == "TSLMEMINI") table[kReadIntIndex] = entry(&LibraryManager::readIntSetting);
    }
    return table.data();
}

void LibraryManager::withhold(const std::string& name) {
    std::lock_guard lock(mutex_);
    withheld_.insert(name);
}

void LibraryManager::setSetting(const std::string& key, int value) {
    std::lock_guard lock(mutex_);
    settings_[key] = value;
}

void LibraryManager::clearSetting(const std::string& key) {
    std::lock_guard lock(mutex_);
    settings_.erase(key);
}

std::vector<std::string> LibraryManager::namesAsked() const {
    std::lock_guard lock(mutex_);
    return namesAsked_;
}

std::vector<SettingRead> LibraryManager::settingReads() const {
    std::lock_guard lock(mutex_);
    return settingReads_;
}

void LibraryManager::clearRecords() {
    std::lock_guard lock(mutex_);
    namesAsked_.clear();
    settingReads_.clear();
}

// Also drops settings and withheld names, which clearRecords keeps. The tables stay, because the
// module may still hold their addresses.
void LibraryManager::reset() {
    std::lock_guard lock(mutex_);
    namesAsked_.clear();
    settingReads_.clear();
    settings_.clear();
    withheld_.clear();
}

int LibraryManager::lookup(const char* name, void*, void** table) {
    auto& self = instance();
    const std::string key = name ? name : "";
    // tableOf takes mutex_ itself, so it has to finish before the lock below.
    void* found = self.tableOf(key);
    std::lock_guard lock(self.mutex_);
    self.namesAsked_.push_back(key);
    // A withheld name is still recorded, but the caller gets 1 and its table pointer is not
    // written.
    if (self.withheld_.count(key)) return 1;
    if (table) *table = found;
    return 0;
}

int LibraryManager::readIntSetting(const char* section, const char* key, uint32_t defaultValue) {
    auto& self = instance();
    std::lock_guard lock(self.mutex_);
    const std::string k = key ? key : "";
    auto it = self.settings_.find(k);
    // Settings are matched by key alone; the section is only recorded. An unset key with default 5
    // answers 5, and the read is logged with both values.
    const int answer = it == self.settings_.end() ? static_cast<int>(defaultValue) : it->second;
    self.settingReads_.push_back({section ? section : "", k, defaultValue, answer});
    return answer;
}

} // namespace host
