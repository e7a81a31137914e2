// A vlink.dll that imports a library of its own (vlinkdep.dll), which does not lie beside it: the loader
// may find that library only where the module lets it search.
#include <windows.h>

#include "HostRecorder.h"

extern "C" __declspec(dllimport) int VlinkDependency();

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) reportToHost("ProcessAttach");
    return TRUE;
}

extern "C" __declspec(dllexport) int InitVlink(void*, unsigned long long) {
    return VlinkDependency();
}
