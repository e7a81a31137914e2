// A vlink.dll that is present but has neither InitVlink nor DeinitVlink; it reports only its load and unload.
#include <windows.h>

#include "HostRecorder.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) reportToHost("ProcessAttach");
    if (reason == DLL_PROCESS_DETACH && !reserved) reportToHost("ProcessDetach");
    return TRUE;
}
