// A vlink.dll that is present but has neither InitVlink nor DeinitVlink; it reports only its load and unload.
#include <windows.h>

namespace {

using RecordCall = void (*)(const char* name, const void* arg1, unsigned long long arg2);

void report(const char* name) {
    auto record = reinterpret_cast<RecordCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "HostRecordVlinkCall")));
    if (record) record(name, nullptr, 0);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) report("ProcessAttach");
    if (reason == DLL_PROCESS_DETACH && !reserved) report("ProcessDetach");
    return TRUE;
}
