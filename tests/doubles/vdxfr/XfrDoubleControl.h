#pragma once
// The control interface of the VDXFR.dll test double: exported C functions, so that every process that
// has the double loaded (unit tests, the test host, benchmarks, helper programs) drives it the same way
// through XfrDouble (XfrDoubleClient.h).
//
// The double serves one scripted remote file set: the file group descriptor is built from a list of
// entries, and a file's contents are generated from (file index, offset) by xfrcontent::generate.
#include <windows.h>

#include <cstdint>

#ifdef XFR_DOUBLE_BUILD
#define XFR_DOUBLE_API __declspec(dllexport)
#else
#define XFR_DOUBLE_API
#endif

extern "C" {

// One remote file. `flags` and `attributes` go into the descriptor as given; the size fields come from
// `size`.
struct XfrDoubleFile {
    const wchar_t* name;
    uint64_t size;
    uint32_t flags;
    uint32_t attributes;
};

enum XfrDoubleCallKind : uint32_t {
    XfrCallGetData = 1,
    XfrCallOpenStream,
    XfrCallRead,
    XfrCallSeek,
    XfrCallStat,
    XfrCallCloseStream,
    XfrCallFreeMemory,
    XfrCallAddCallback,
    XfrCallReply,
};

// A fault for calls of one kind: after `skip` calls of that kind pass, the next `times` calls (every
// later one when 0) get it. The same record serves both sides of the double, each with a table of its
// own: XfrDouble_AddFault for the module's requests, XfrServer_AddFault (XfrDoubleServer.h) for the
// server's side, where `call` names the callback (XfrCallGetData for the data callback, XfrCallOpenStream,
// XfrCallRead, XfrCallSeek, XfrCallStat, XfrCallCloseStream) and only the fields marked for it count.
// On the request side the operation itself still runs and writes its out-parameters (a GetData under a
// call-status fault hands out no buffer), then the fault changes the answer.
struct XfrDoubleFault {
    uint32_t call; // XfrDoubleCallKind
    uint32_t skip;
    uint32_t times;
    uint32_t status;    // the call status returned; 0 keeps the call working
    uint32_t replaceHr; // nonzero: `hr` replaces the operation's HRESULT
    HRESULT hr;
    uint32_t latencyMs;  // waited before answering; on the server's side, in the module's reply
    uint32_t readCap;    // Read: at most this many bytes per call (0: no cap); server's side: asked for
    uint32_t overReport; // Read: added to the count reported, without copying more
    uint32_t unwritten;  // Read: nonzero reports the count without writing the bytes
    uint32_t endsEarly;  // Read: nonzero gives no bytes from `endOffset` on, with S_OK, as at the end
    uint64_t endOffset;
    // Nonzero: the call is held until released (XfrDouble_Release on the request side, where it is held
    // before it answers; XfrServer_Release on the server's side, where it is held before the callback runs
    // and also goes on when the session ends).
    uint32_t stall;
    // Server's side only.
    uint32_t staleHandle; // read, seek, stat, close: the stream passed instead (see XfrStaleHandle)
    uint32_t abandon;     // close: the stream is let go of without calling the module
};

// The stream handles that went stale, as the server's side passes them under `staleHandle`.
enum XfrStaleHandle : uint32_t {
    XfrStaleNone = 0,
    XfrStaleClosed = 1,         // the one the module closed last
    XfrStaleEarlierSession = 2, // the last one opened before the session ended
};

// One recorded call, in the order the calls arrived.
struct XfrDoubleCall {
    uint32_t kind; // XfrDoubleCallKind
    uint32_t thread;
    uint32_t clientId;
    uint32_t status; // call status returned
    HRESULT hr;      // HRESULT written (or carried by a reply)
    uint64_t object;
    uint64_t stream;
    // By kind: GetData {dataFormat, reserved, lindex, tymed in, tymed out, size}; OpenStream {index, key,
    // length}; Read {cb, bytes reported}; Seek {move, origin, new position}; Stat {flag, size};
    // AddCallback {which: 1 open, 2 close, 3 stat, 4 seek, 5 read, 6 get data}; Reply {which as above,
    // request id, size or bytes}.
    int64_t arg[6];
    void* buffer;        // GetData: the buffer handed out; FreeMemory: the buffer freed; Read: the target
    uint8_t request[64]; // OpenStream: the record as passed (its first `arg[2]` bytes, at most 64)
};

XFR_DOUBLE_API void XfrDouble_Reset();
XFR_DOUBLE_API void XfrDouble_SetFiles(const XfrDoubleFile* files, uint32_t count);
// Serves these bytes as the descriptor instead of the one built from the files (null: no buffer, with
// `size` still reported), until the next SetFiles or Reset.
XFR_DOUBLE_API void XfrDouble_SetDescriptor(const void* bytes, uint32_t size);
XFR_DOUBLE_API void XfrDouble_AddFault(const XfrDoubleFault* fault);
XFR_DOUBLE_API void XfrDouble_ClearFaults();
// 1 once at least `count` requests are stalled at the same time, 0 when that did not happen in time.
XFR_DOUBLE_API uint32_t XfrDouble_WaitStalled(uint32_t count, uint32_t timeoutMs);
// Lets every stalled request go on; one that nobody lets go goes on by itself after a minute.
XFR_DOUBLE_API void XfrDouble_Release();
// Recording costs a lock per call; a benchmark turns it off, and with it the overwriting of the buffers
// that the module passed in its replies.
XFR_DOUBLE_API void XfrDouble_SetRecording(uint32_t on);
XFR_DOUBLE_API uint32_t XfrDouble_CallCount();
XFR_DOUBLE_API uint32_t XfrDouble_GetCall(uint32_t index, XfrDoubleCall* call);
XFR_DOUBLE_API void XfrDouble_ClearCalls();
// Buffers handed out by GetData and not freed yet; frees of a pointer that was not handed out (or twice).
XFR_DOUBLE_API uint32_t XfrDouble_OutstandingBuffers();
XFR_DOUBLE_API uint32_t XfrDouble_BadFrees();
// Streams opened and not closed.
XFR_DOUBLE_API uint32_t XfrDouble_OpenStreamCount();
// The registered callbacks, by `which` as in XfrDoubleCall (1 to 6): the function and its context;
// 0 when none was registered.
XFR_DOUBLE_API uint32_t XfrDouble_GetCallback(uint32_t which, void** callback, void** context);
}
