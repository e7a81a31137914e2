#pragma once
// The platform's event-tracing functions, called through one replaceable table: Wine never calls a trace
// provider's control callback, so tests swap in their own table and drive the provider themselves.
#include <windows.h>

#include <evntprov.h>
#include <evntrace.h>

using EventSetInformationFunction = ULONG(WINAPI*)(REGHANDLE, EVENT_INFO_CLASS, PVOID, ULONG);

struct TracePlatform {
    ULONG(WINAPI* RegisterTraceGuidsW)
    (WMIDPREQUEST, PVOID, LPCGUID, ULONG, PTRACE_GUID_REGISTRATION, LPCWSTR, LPCWSTR, PTRACEHANDLE);
    ULONG(WINAPI* UnregisterTraceGuids)(TRACEHANDLE);
    TRACEHANDLE(WINAPI* GetTraceLoggerHandle)(PVOID);
    UCHAR(WINAPI* GetTraceEnableLevel)(TRACEHANDLE);
    ULONG(WINAPI* GetTraceEnableFlags)(TRACEHANDLE);
    ULONG(WINAPI* TraceEvent)(TRACEHANDLE, PEVENT_TRACE_HEADER);
    ULONG(WINAPI* EventRegister)(LPCGUID, PENABLECALLBACK, PVOID, PREGHANDLE);
    ULONG(WINAPI* EventUnregister)(REGHANDLE);
    // Null when the running system has no EventSetInformation.
    EventSetInformationFunction (*LookupEventSetInformation)();
};

// The table in use; starts with the real advapi32 functions.
TracePlatform& tracePlatform();

// Installs `platform` and returns the table it replaces.
TracePlatform setTracePlatform(const TracePlatform& platform);

// The real functions, for callers that wrap only some of them.
TracePlatform systemTracePlatform();
