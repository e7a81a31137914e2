// A vlink.dll that imports a library of its own (vlinkdep.dll), which does not lie beside it: the loader
// may find that library only where the module lets it search.
#include <windows.h>

namespace {

using RecordCall = void (*)(const char* name, const void* arg1, unsigned long long arg2);

void report(const char* name) {
    auto record = reinterpret_cast<RecordCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "HostRecordVlinkCall")));
    if (record) record(name, nullptr, 0);
}

} // namespace

extern "C" __declspec(dllimport) int VlinkDependency();

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) report("ProcessAttach");
    return TRUE;
}

extern "C" __declspec(dllexport) int InitVlink(void*, unsigned long long) {
    return VlinkDependency();
}
