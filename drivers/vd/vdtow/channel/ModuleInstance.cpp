/*
 * Finds the module's handle from an address inside its own code, then derives its folder from the
 * file path.
 */
#include "channel/ModuleInstance.h"

HMODULE thisModule() {
    HMODULE module = nullptr;
    // The reference count stays unchanged, so no FreeLibrary is owed. On failure the handle stays
    // null.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

std::wstring moduleDirectory() {
    HMODULE module = thisModule();
    // Without our own handle the lookup would name the host's folder instead.
    if (module == nullptr) return {};
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        // A truncated path returns the full buffer size, so only a smaller length is complete;
        // otherwise the buffer doubles, from 260 to 520 and on.
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}
