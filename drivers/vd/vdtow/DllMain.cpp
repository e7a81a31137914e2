/*
 * Starts tracing before the client's load hook on process attach, and cleans tracing up on process
 * detach.
 */
#include <windows.h>

#include "client/DndClient.h"
#include "diagnostics/Trace.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        InitializeTracing();
        DnD::onLoad(instance);
        break;
    case DLL_PROCESS_DETACH:
        CleanupTracing();
        break;
    default:
        break;
    }
    return TRUE;
}
