#include "protocol/DNDRegistry.h"

#include <stdexcept>

#include "diagnostics/Trace.h"

DNDRegistry::DNDRegistry(HKEY root, const std::string& path, REGSAM access) : path(path) {
    if (RegOpenKeyExA(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) {
        key = nullptr;
        throw std::runtime_error("DNDRegistry::DNDRegistry: Error opening registry key '" + path + "'");
    }
}

DNDRegistry::~DNDRegistry() {
    if (key != nullptr) {
        RegCloseKey(key);
    }
}

bool DNDRegistry::HasValue(const std::string& name) const {
    const LONG status = RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_SUCCESS) {
        return true;
    }
    if (status == ERROR_FILE_NOT_FOUND) {
        return false;
    }
    throw std::runtime_error("DNDRegistry::HasValue: Error querying registry key '" + path + name + "'");
}

DWORD DNDRegistry::GetDWORDValue(const std::string& name) const {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const LONG status =
        RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof(value)) {
        throw std::runtime_error("DNDRegistry::GetDWORDValue: Error querying registry key '" + path + name +
                                 "'");
    }
    return value;
}

namespace {
// Missing key or value allows drag and drop; other failures throw and are allowed by the callers.
bool readPolicy(HKEY root) {
    const DNDRegistry registry(root, DNDRegistry::policyKeyPath, KEY_READ);
    bool result = true;
    if (registry.HasValue(DNDRegistry::policyValueName)) {
        result = registry.GetDWORDValue(DNDRegistry::policyValueName) != 0;
    }
    return result;
}
} // namespace

bool DNDRegistry::IsMachineEnabled() {
    try {
        const bool result = readPolicy(HKEY_LOCAL_MACHINE);
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::Registry, 10, traceMessage_ss,
                  "DNDRegistry::IsMachineEnabled", result ? "true" : "false");
        return result;
    } catch (const std::exception& e) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Registry, 11, traceMessage_ss,
                  "DNDRegistry::IsMachineEnabled", e.what());
        return true;
    }
}

bool DNDRegistry::IsUserEnabled() {
    try {
        const bool result = readPolicy(HKEY_CURRENT_USER);
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::Registry, 12, traceMessage_ss,
                  "DNDRegistry::IsUserEnabled", result ? "true" : "false");
        return result;
    } catch (const std::exception& e) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Registry, 13, traceMessage_ss,
                  "DNDRegistry::IsUserEnabled", e.what());
        return true;
    }
}
