#include "diagnostics/TracePlatform.h"

#include <initializer_list>

namespace {

EventSetInformationFunction lookupEventSetInformation() {
    // Older systems export it from advapi32 only; newer ones through the eventing API set.
    for (const wchar_t* module : {L"api-ms-win-eventing-provider-l1-1-0.dll", L"advapi32.dll"}) {
        if (HMODULE handle = GetModuleHandleW(module)) {
            if (FARPROC found = GetProcAddress(handle, "EventSetInformation")) {
                return reinterpret_cast<EventSetInformationFunction>(reinterpret_cast<void*>(found));
            }
        }
    }
    return nullptr;
}

} // namespace

TracePlatform systemTracePlatform() {
    return TracePlatform{
        &::RegisterTraceGuidsW, &::UnregisterTraceGuids, &::GetTraceLoggerHandle,
        &::GetTraceEnableLevel, &::GetTraceEnableFlags,  &::TraceEvent,
        &::EventRegister,       &::EventUnregister,      &lookupEventSetInformation,
    };
}

// A function-local static, so that static objects of other files may trace while they are constructed.
TracePlatform& tracePlatform() {
    static TracePlatform table = systemTracePlatform();
    return table;
}

TracePlatform setTracePlatform(const TracePlatform& platform) {
    TracePlatform& table = tracePlatform();
    const TracePlatform previous = table;
    table = platform;
    return previous;
}
