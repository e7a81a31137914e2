/*
 * Finds a function's slot in a loaded module's import table and swaps the pointer there. The
 * constructor looks up the slot, saves its old value and writes the replacement. Restoring writes
 * the old value back and clears the slot pointer, so a second restore does nothing.
 */
#include "support/ImportPatch.h"

#include <cstring>

namespace {

template <class T> T* at(HMODULE module, DWORD offset) {
    return reinterpret_cast<T*>(reinterpret_cast<BYTE*>(module) + offset);
}

void** findSlot(HMODULE module, const char* library, const char* function) {
    if (module == nullptr) return nullptr;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = at<const IMAGE_NT_HEADERS>(module, static_cast<DWORD>(dos->e_lfanew));
    const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (imports.VirtualAddress == 0) return nullptr;
    for (auto* descriptor = at<const IMAGE_IMPORT_DESCRIPTOR>(module, imports.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        if (_stricmp(at<const char>(module, descriptor->Name), library) != 0) continue;
        auto* names = at<const IMAGE_THUNK_DATA>(module, descriptor->OriginalFirstThunk);
        auto* slots = at<IMAGE_THUNK_DATA>(module, descriptor->FirstThunk);
        // The two arrays run in parallel: the first still holds the names, while the loader has
        // overwritten the second with addresses. Stepping them together pairs each name with its
        // slot.
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name record, so its value must not be followed as an
            // offset.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                at<const IMAGE_IMPORT_BY_NAME>(module, static_cast<DWORD>(names->u1.AddressOfData));
            if (std::strcmp(reinterpret_cast<const char*>(byName->Name), function) == 0)
                return reinterpret_cast<void**>(&slots->u1.Function);
        }
    }
    return nullptr;
}

void write(void** slot, void* value) {
    DWORD protection = 0;
    if (!VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection)) return;
    // The exchange is atomic, so a thread calling through the slot meanwhile gets either the old
    // or the new pointer, whole.
    InterlockedExchangePointer(slot, value);
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

bool mapped(const void* address) {
    HMODULE owner = nullptr;
    // Asks without adding a reference, so the check itself doesn't keep the module loaded.
    return GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                  GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                              static_cast<LPCWSTR>(address), &owner) != 0;
}

} // namespace

ImportPatch::ImportPatch(HMODULE module, const char* library, const char* function, const void* replacement)
    : slot_(findSlot(module, library, function)) {
    if (slot_ == nullptr) return;
    original_ = *slot_;
    write(slot_, const_cast<void*>(replacement));
}

ImportPatch::~ImportPatch() {
    // If the module was unloaded first, its slot is no longer mapped and writing to it would
    // fault.
    if (slot_ != nullptr && mapped(slot_)) restore();
}

void ImportPatch::restore() {
    if (slot_ == nullptr) return;
    write(slot_, original_);
    slot_ = nullptr;
}
