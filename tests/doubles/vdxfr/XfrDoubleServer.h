#pragma once
// The server's side of the VDXFR.dll double: it calls the six callbacks that the module registered, as
// the server does through the real driver, each on a new thread of the double's own in the multithreaded
// apartment, so several run at once when several test threads ask. Each reply that the module sends is
// matched to its request id, counted, and its bytes copied out before the double overwrites the module's
// buffer.
#include <windows.h>

#include <cstdint>
#include <stdexcept>

#include "doubles/vdxfr/XfrDoubleControl.h"
#include "doubles/vdxfr/XfrExports.h"

#ifdef XFR_DOUBLE_BUILD
#define XFR_SERVER_API __declspec(dllexport)
#else
#define XFR_SERVER_API
#endif

extern "C" {

// What came back for one request.
struct XfrServerAnswer {
    uint32_t replies; // the replies that named the request id: exactly 1 when the callback kept its word
    uint32_t which;   // the reply function: 1 open, 2 close, 3 stat, 4 seek, 5 read, 6 get data
    HRESULT hr;
    uint64_t stream; // the stream of an open, read, seek, stat or close reply
    uint64_t object; // the object of a data reply
    uint32_t tymed;  // the tymed of a data reply
    uint64_t value;  // the data of a data reply, the size of a stat reply, the position of a seek reply
    uint32_t size;   // the bytes a read or data reply reported
    uint32_t copied; // of those, copied into the caller's buffer
    uint32_t thread; // the double's thread that ran the callback
};

// Each returns 0 once the callback has returned, 1 when the module registered no such callback, 2 when the
// callback did not return within 60 s, 3 when a fault let go of the request without calling the module.
// A reply's bytes go to `buffer`, at most `capacity` of them.
XFR_SERVER_API uint32_t XfrServer_GetData(uint64_t object, uint32_t dataFormat, uint32_t reserved,
                                          int32_t lindex, uint32_t tymed, void* buffer, uint32_t capacity,
                                          XfrServerAnswer* answer);
XFR_SERVER_API uint32_t XfrServer_OpenStream(const void* request, uint8_t length, XfrServerAnswer* answer);
XFR_SERVER_API uint32_t XfrServer_Read(uint64_t stream, uint32_t cb, void* buffer, uint32_t capacity,
                                       XfrServerAnswer* answer);
XFR_SERVER_API uint32_t XfrServer_Seek(uint64_t stream, int64_t move, uint8_t origin,
                                       XfrServerAnswer* answer);
XFR_SERVER_API uint32_t XfrServer_Stat(uint64_t stream, uint32_t statFlag, XfrServerAnswer* answer);
XFR_SERVER_API uint32_t XfrServer_CloseStream(uint64_t stream, XfrServerAnswer* answer);
// Replies that named no request the server had asked, or came after their callback returned.
XFR_SERVER_API uint32_t XfrServer_StrayReplies();

// Faults of the server's side (XfrDoubleFault, XfrDoubleControl.h): the driver stalls a callback, asks
// short reads, passes a stream handle that went stale, abandons a stream, or takes its time in a reply.
XFR_SERVER_API void XfrServer_AddFault(const XfrDoubleFault* fault);
XFR_SERVER_API void XfrServer_ClearFaults();
// Lets every stalled call go on to its callback. A stalled call that nobody lets go goes on by itself
// after 30 s.
XFR_SERVER_API void XfrServer_Release();
// 1 once at least `count` calls are stalled at the same time, 0 when that did not happen within
// `timeoutMs`.
XFR_SERVER_API uint32_t XfrServer_WaitStalled(uint32_t count, uint32_t timeoutMs);
// The session of the streams opened so far ends, as the driver sees it go: stalled calls go on, and the
// last stream handle opened becomes the earlier session's.
XFR_SERVER_API void XfrServer_EndSession();

// Called by each reply function of the double before it overwrites the module's buffer; returns the
// milliseconds the reply is to take before it returns to the module.
uint32_t xfrServerReplied(uint32_t which, uint32_t requestId, HRESULT hr, uint64_t stream, uint64_t object,
                          uint32_t tymed, uint64_t value, const void* bytes, uint32_t size);
// Called by XfrDouble_Reset: no fault, no stalled call, no stream handle remembered.
void xfrServerReset();
}

#ifndef XFR_DOUBLE_BUILD
// The server side as a test process reaches it, resolved from the VDXFR.dll it has loaded.
class XfrServer : private XfrExports {
public:
    static XfrServer& get() {
        static XfrServer instance(GetModuleHandleW(L"VDXFR.dll"));
        return instance;
    }
    // The server side of that copy of the double; throws std::runtime_error when it is null or not one.
    explicit XfrServer(HMODULE module) {
        if (module == nullptr) throw std::runtime_error("VDXFR.dll is not loaded");
        bind(module, getData, "XfrServer_GetData");
        bind(module, openStream, "XfrServer_OpenStream");
        bind(module, read, "XfrServer_Read");
        bind(module, seek, "XfrServer_Seek");
        bind(module, stat, "XfrServer_Stat");
        bind(module, closeStream, "XfrServer_CloseStream");
        bind(module, strayReplies, "XfrServer_StrayReplies");
        bind(module, addFault, "XfrServer_AddFault");
        bind(module, clearFaults, "XfrServer_ClearFaults");
        bind(module, release, "XfrServer_Release");
        bind(module, waitStalled, "XfrServer_WaitStalled");
        bind(module, endSession, "XfrServer_EndSession");
    }
    decltype(&XfrServer_GetData) getData = nullptr;
    decltype(&XfrServer_OpenStream) openStream = nullptr;
    decltype(&XfrServer_Read) read = nullptr;
    decltype(&XfrServer_Seek) seek = nullptr;
    decltype(&XfrServer_Stat) stat = nullptr;
    decltype(&XfrServer_CloseStream) closeStream = nullptr;
    decltype(&XfrServer_StrayReplies) strayReplies = nullptr;
    decltype(&XfrServer_AddFault) addFault = nullptr;
    decltype(&XfrServer_ClearFaults) clearFaults = nullptr;
    decltype(&XfrServer_Release) release = nullptr;
    decltype(&XfrServer_WaitStalled) waitStalled = nullptr;
    decltype(&XfrServer_EndSession) endSession = nullptr;
};
#endif
