// A vlink.dll with both entry points; every call, and its own load and unload, is reported to the host exe.
#include <windows.h>

namespace {

using RecordCall = void (*)(const char* name, const void* arg1, unsigned long long arg2);

void report(const char* name, const void* arg1, unsigned long long arg2) {
    // The host exe exports its recorder; a process without it (any other program) is simply not told.
    auto record = reinterpret_cast<RecordCall>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(nullptr), "HostRecordVlinkCall")));
    if (record) record(name, arg1, arg2);
}

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // At process exit (reserved not null) the host's recorder may already be gone.
    if (reason == DLL_PROCESS_ATTACH) report("ProcessAttach", nullptr, 0);
    if (reason == DLL_PROCESS_DETACH && !reserved) report("ProcessDetach", nullptr, 0);
    return TRUE;
}

extern "C" int InitVlink(void* tslengTable, unsigned long long value) {
    report("InitVlink", tslengTable, value);
    return 0;
}

extern "C" int DeinitVlink() {
    report("DeinitVlink", nullptr, 0);
    return 0;
}
