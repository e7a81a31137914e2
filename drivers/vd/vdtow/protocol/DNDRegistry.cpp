/*
 * Opens a policy key, reads one value and turns it into a yes or no for drag and drop. The object
 * owns the opened key for its lifetime and reports failures by throwing; readPolicy builds one for
 * each query, and tracedPolicy turns any standard exception into permission. The two static
 * queries differ in the root key and the trace numbers.
 */
#include "protocol/DNDRegistry.h"

#include <stdexcept>

#include "diagnostics/Trace.h"

DNDRegistry::DNDRegistry(HKEY root, const std::string& path, REGSAM access) : path(path) {
    if (RegOpenKeyExA(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) {
        // The destructor does not run for an object whose constructor throws, so nothing is left
        // to close here.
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
    // With no buffers this asks only whether the value exists. Its type is not looked at, so a
    // text value also counts as present.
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
    // All three tests are needed: a short text value can fit into the four bytes and be read
    // successfully, and then only its type gives it away.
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
        // Any nonzero number allows: 1 and 5 both give true, 0 gives false.
        result = registry.GetDWORDValue(DNDRegistry::policyValueName) != 0;
    }
    return result;
}

// Traces the policy read from `root` as message `readNumber`, or the failure to read it as
// `failedNumber`; a policy that cannot be read allows drag and drop.
bool tracedPolicy(HKEY root, const char* name, uint16_t readNumber, uint16_t failedNumber) {
    try {
        const bool result = readPolicy(root);
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::Registry, readNumber, traceMessage_ss, name,
                  result ? "true" : "false");
        return result;
    } catch (const std::exception& e) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Registry, failedNumber, traceMessage_ss, name,
                  e.what());
        // A key that does not exist also ends here, because the constructor throws, so an
        // unconfigured computer is traced as an error and still allowed.
        return true;
    }
}
} // namespace

bool DNDRegistry::IsMachineEnabled() {
    return tracedPolicy(HKEY_LOCAL_MACHINE, "DNDRegistry::IsMachineEnabled", 10, 11);
}

bool DNDRegistry::IsUserEnabled() {
    return tracedPolicy(HKEY_CURRENT_USER, "DNDRegistry::IsUserEnabled", 12, 13);
}
