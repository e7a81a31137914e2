#pragma once
// The drag-and-drop policy value "DragDropAllowed" of the machine and of the user. Only a readable
// REG_DWORD 0 forbids drag and drop; the value is read anew on every call.
#include <windows.h>

#include <string>

class DNDRegistry {
public:
    DNDRegistry(HKEY root, const std::string& path, REGSAM access);
    ~DNDRegistry();
    DNDRegistry(const DNDRegistry&) = delete;
    DNDRegistry& operator=(const DNDRegistry&) = delete;

    bool HasValue(const std::string& name) const;
    DWORD GetDWORDValue(const std::string& name) const;

    static bool IsMachineEnabled();
    static bool IsUserEnabled();

    static constexpr const char* policyKeyPath = "Software\\Policies\\Tessel\\YRA Client";
    static constexpr const char* policyValueName = "DragDropAllowed";

private:
    HKEY key = nullptr;
    std::string path;
};
