// A library that the vlink.dll double with a dependency imports; it reports its own load to the host.
#include <windows.h>

namespace {

using RecordCall = void (*)(const char* name, const void* arg1, unsigned long long arg2);

void report(const char* name) {
    auto record = reinterpret_cast<RecordCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "HostRecordVlinkCall")));
    if (record) record(name, nullptr, 0);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) report("DependencyAttach");
    return TRUE;
}

extern "C" __declspec(dllexport) int VlinkDependency() {
    return 1;
}
