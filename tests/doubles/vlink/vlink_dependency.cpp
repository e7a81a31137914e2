// A library that the vlink.dll double with a dependency imports; it reports its own load to the host.
#include <windows.h>

#include "HostRecorder.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) reportToHost("DependencyAttach");
    return TRUE;
}

extern "C" __declspec(dllexport) int VlinkDependency() {
    return 1;
}
