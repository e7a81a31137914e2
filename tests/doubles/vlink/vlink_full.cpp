// A vlink.dll with both entry points; every call, and its own load and unload, is reported to the host exe.
#include <windows.h>

#include "HostRecorder.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    // At process exit (reserved not null) the host's recorder may already be gone.
    if (reason == DLL_PROCESS_ATTACH) reportToHost("ProcessAttach", nullptr, 0);
    if (reason == DLL_PROCESS_DETACH && !reserved) reportToHost("ProcessDetach", nullptr, 0);
    return TRUE;
}

extern "C" int InitVlink(void* tslengTable, unsigned long long value) {
    reportToHost("InitVlink", tslengTable, value);
    return 0;
}

extern "C" int DeinitVlink() {
    reportToHost("DeinitVlink", nullptr, 0);
    return 0;
}
