// The server's side of the double: the module's callbacks called from threads of the double's own.
#include "doubles/vdxfr/XfrDoubleServer.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "client/data/XfrApi.h"
#include "doubles/vdxfr/XfrDoubleControl.h"
#include "doubles/vdxfr/XfrFaults.h"

namespace {

struct Pending {
    void* buffer;
    uint32_t capacity;
    XfrServerAnswer* answer;
    uint32_t replyLatencyMs;
};

struct Server {
    std::mutex mutex;
    std::map<uint32_t, Pending> pending;
    uint32_t strays = 0;
    std::atomic<uint32_t> nextId{0x1000};
    XfrFaultTable faults;
    // Stalled calls wait on `changed` for `releases` to move; WaitStalled waits on it for `stalled`.
    std::condition_variable changed;
    uint64_t releases = 0;
    uint32_t stalled = 0;
    // The stream handles that went stale, for the faults that pass them.
    uint64_t lastClosed = 0;
    uint64_t lastOpened = 0;
    uint64_t earlierSession = 0;
};

Server& server() {
    // Never destroyed: a module thread may still reply while the process exits.
    static Server* s = new Server;
    return *s;
}

struct Call {
    std::function<void(uint32_t requestId)> run;
    uint32_t requestId;
};

DWORD WINAPI callbackThread(void* parameter) {
    auto* call = static_cast<Call*>(parameter);
    // The driver's threads are in a COM apartment before they call the module.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    call->run(call->requestId);
    CoUninitialize();
    return 0;
}

// The driver's threads live as long as the driver: the multithreaded apartment, and with it the proxies
// that the module made on those threads (a local source's streams), outlives each request. One thread
// of the double holds the apartment open for the life of the process.
void keepApartment() {
    static const bool kept = [] {
        HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](void* parameter) -> DWORD {
                CoInitializeEx(nullptr, COINIT_MULTITHREADED);
                SetEvent(static_cast<HANDLE>(parameter));
                // Never woken: the apartment stays until the process ends.
                Sleep(INFINITE);
                return 0;
            },
            started, 0, nullptr);
        // Woken by the keeper once it is in the apartment.
        if (thread != nullptr) WaitForSingleObject(started, 10000);
        CloseHandle(started);
        if (thread != nullptr) CloseHandle(thread);
        return true;
    }();
    (void)kept;
}

// The fault of this call of `kind`, with a stale handle in place of `stream` when it asks for one.
XfrDoubleFault takeFault(uint32_t kind, uint64_t* stream = nullptr) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    const XfrDoubleFault fault = s.faults.take(kind);
    if (stream != nullptr && fault.staleHandle == XfrStaleClosed) *stream = s.lastClosed;
    if (stream != nullptr && fault.staleHandle == XfrStaleEarlierSession) *stream = s.earlierSession;
    return fault;
}

// Holds a stalled call until XfrServer_Release or XfrServer_EndSession moves `releases`.
void stall(const XfrDoubleFault& fault) {
    if (fault.stall == 0) return;
    Server& s = server();
    std::unique_lock<std::mutex> lock(s.mutex);
    const uint64_t seen = s.releases;
    ++s.stalled;
    s.changed.notify_all();
    s.changed.wait_for(lock, std::chrono::seconds(30), [&] { return s.releases != seen; });
    --s.stalled;
}

// Runs one callback on a new thread and waits for it to return; the answer is filled by the reply.
uint32_t ask(uint32_t which, const XfrDoubleFault& fault, void* buffer, uint32_t capacity,
             XfrServerAnswer* answer,
             const std::function<void(void* callback, void* context, uint32_t requestId)>& invoke) {
    void* callback = nullptr;
    void* context = nullptr;
    XfrServerAnswer ignored{};
    if (answer == nullptr) answer = &ignored;
    *answer = XfrServerAnswer{};
    if (!XfrDouble_GetCallback(which, &callback, &context) || callback == nullptr) return 1;
    stall(fault);
    keepApartment();
    Server& s = server();
    const uint32_t requestId = s.nextId++;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.pending[requestId] = Pending{buffer, capacity, answer, fault.latencyMs};
    }
    Call call{[&](uint32_t id) { invoke(callback, context, id); }, requestId};
    DWORD threadId = 0;
    HANDLE thread = CreateThread(nullptr, 0, &callbackThread, &call, 0, &threadId);
    answer->thread = threadId;
    // Woken when the callback has returned on its thread.
    const bool returned = thread != nullptr && WaitForSingleObject(thread, 60000) == WAIT_OBJECT_0;
    if (thread != nullptr) CloseHandle(thread);
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.pending.erase(requestId);
    }
    // A callback that never returns keeps `call` in use: leak the thread rather than free it under it.
    if (!returned) return 2;
    return 0;
}

} // namespace

extern "C" {

uint32_t xfrServerReplied(uint32_t which, uint32_t requestId, HRESULT hr, uint64_t stream, uint64_t object,
                          uint32_t tymed, uint64_t value, const void* bytes, uint32_t size) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto found = s.pending.find(requestId);
    if (found == s.pending.end()) {
        ++s.strays;
        return 0;
    }
    if (which == 1 && SUCCEEDED(hr) && stream != 0) s.lastOpened = stream;
    if (which == 2) s.lastClosed = stream;
    XfrServerAnswer& answer = *found->second.answer;
    ++answer.replies;
    answer.which = which;
    answer.hr = hr;
    answer.stream = stream;
    answer.object = object;
    answer.tymed = tymed;
    answer.value = value;
    answer.size = size;
    answer.copied = 0;
    if (bytes != nullptr && found->second.buffer != nullptr) {
        answer.copied = std::min(size, found->second.capacity);
        std::memcpy(found->second.buffer, bytes, answer.copied);
    }
    return found->second.replyLatencyMs;
}

void xfrServerReset() {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.faults.clear();
    ++s.releases;
    s.changed.notify_all();
    s.lastClosed = s.lastOpened = s.earlierSession = 0;
}

uint32_t XfrServer_GetData(uint64_t object, uint32_t dataFormat, uint32_t reserved, int32_t lindex,
                           uint32_t tymed, void* buffer, uint32_t capacity, XfrServerAnswer* answer) {
    const XfrDoubleFault fault = takeFault(XfrCallGetData);
    return ask(6, fault, buffer, capacity, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrGetDataCallback>(callback)(context, id, object, dataFormat, reserved, lindex,
                                                       tymed);
    });
}

uint32_t XfrServer_OpenStream(const void* request, uint8_t length, XfrServerAnswer* answer) {
    const XfrDoubleFault fault = takeFault(XfrCallOpenStream);
    return ask(1, fault, nullptr, 0, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrOpenStreamCallback>(callback)(context, id, request, length);
    });
}

uint32_t XfrServer_Read(uint64_t stream, uint32_t cb, void* buffer, uint32_t capacity,
                        XfrServerAnswer* answer) {
    const XfrDoubleFault fault = takeFault(XfrCallRead, &stream);
    if (fault.readCap != 0 && cb > fault.readCap) cb = fault.readCap;
    return ask(5, fault, buffer, capacity, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrReadCallback>(callback)(context, id, stream, cb);
    });
}

uint32_t XfrServer_Seek(uint64_t stream, int64_t move, uint8_t origin, XfrServerAnswer* answer) {
    const XfrDoubleFault fault = takeFault(XfrCallSeek, &stream);
    return ask(4, fault, nullptr, 0, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrSeekCallback>(callback)(context, id, stream, move, origin);
    });
}

uint32_t XfrServer_Stat(uint64_t stream, uint32_t statFlag, XfrServerAnswer* answer) {
    const XfrDoubleFault fault = takeFault(XfrCallStat, &stream);
    return ask(3, fault, nullptr, 0, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrStatCallback>(callback)(context, id, stream, statFlag);
    });
}

uint32_t XfrServer_CloseStream(uint64_t stream, XfrServerAnswer* answer) {
    const XfrDoubleFault fault = takeFault(XfrCallCloseStream, &stream);
    if (fault.abandon != 0) {
        if (answer != nullptr) *answer = XfrServerAnswer{};
        return 3;
    }
    return ask(2, fault, nullptr, 0, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrCloseStreamCallback>(callback)(context, id, stream);
    });
}

uint32_t XfrServer_StrayReplies() {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.strays;
}

void XfrServer_AddFault(const XfrDoubleFault* fault) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (fault != nullptr) s.faults.add(*fault);
}

void XfrServer_ClearFaults() {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.faults.clear();
}

void XfrServer_Release() {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.releases;
    s.changed.notify_all();
}

uint32_t XfrServer_WaitStalled(uint32_t count, uint32_t timeoutMs) {
    Server& s = server();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Woken by each call that stalls.
    return s.changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return s.stalled >= count; })
               ? 1
               : 0;
}

void XfrServer_EndSession() {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.releases;
    s.changed.notify_all();
    if (s.lastOpened != 0) s.earlierSession = s.lastOpened;
    s.lastOpened = 0;
}

} // extern "C"
