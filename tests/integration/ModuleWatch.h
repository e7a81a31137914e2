#pragma once
// What a loaded module has going in this process, seen from outside it: the address range it is mapped
// at and the threads that started in its code.
#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace integration {

struct ModuleRange {
    uintptr_t base = 0;
    size_t size = 0;
    bool contains(uintptr_t address) const { return address >= base && address - base < size; }
};

ModuleRange rangeOf(HMODULE module);
// The threads of this process that started in the range, that is, in the module's code.
std::vector<DWORD> threadsStartedIn(const ModuleRange& range);
// True when the module is mapped, by its file name ("vdtow.dll").
bool isMapped(const wchar_t* name);

} // namespace integration
