// The server's side of the double: the module's callbacks called from threads of the double's own.
#include "doubles/vdxfr/XfrDoubleServer.h"

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>

#include "client/data/XfrApi.h"
#include "doubles/vdxfr/XfrDoubleControl.h"

namespace {

struct Pending {
    void* buffer;
    uint32_t capacity;
    XfrServerAnswer* answer;
};

struct Server {
    std::mutex mutex;
    std::map<uint32_t, Pending> pending;
    uint32_t strays = 0;
    std::atomic<uint32_t> nextId{0x1000};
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

// Runs one callback on a new thread and waits for it to return; the answer is filled by the reply.
uint32_t ask(uint32_t which, void* buffer, uint32_t capacity, XfrServerAnswer* answer,
             const std::function<void(void* callback, void* context, uint32_t requestId)>& invoke) {
    void* callback = nullptr;
    void* context = nullptr;
    XfrServerAnswer ignored{};
    if (answer == nullptr) answer = &ignored;
    *answer = XfrServerAnswer{};
    if (!XfrDouble_GetCallback(which, &callback, &context) || callback == nullptr) return 1;
    keepApartment();
    Server& s = server();
    const uint32_t requestId = s.nextId++;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.pending[requestId] = Pending{buffer, capacity, answer};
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

void xfrServerReplied(uint32_t which, uint32_t requestId, HRESULT hr, uint64_t stream, uint64_t object,
                      uint32_t tymed, uint64_t value, const void* bytes, uint32_t size) {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    const auto found = s.pending.find(requestId);
    if (found == s.pending.end()) {
        ++s.strays;
        return;
    }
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
}

uint32_t XfrServer_GetData(uint64_t object, uint32_t dataFormat, uint32_t reserved, int32_t lindex,
                           uint32_t tymed, void* buffer, uint32_t capacity, XfrServerAnswer* answer) {
    return ask(6, buffer, capacity, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrGetDataCallback>(callback)(context, id, object, dataFormat, reserved, lindex,
                                                       tymed);
    });
}

uint32_t XfrServer_OpenStream(const void* request, uint8_t length, XfrServerAnswer* answer) {
    return ask(1, nullptr, 0, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrOpenStreamCallback>(callback)(context, id, request, length);
    });
}

uint32_t XfrServer_Read(uint64_t stream, uint32_t cb, void* buffer, uint32_t capacity,
                        XfrServerAnswer* answer) {
    return ask(5, buffer, capacity, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrReadCallback>(callback)(context, id, stream, cb);
    });
}

uint32_t XfrServer_Seek(uint64_t stream, int64_t move, uint8_t origin, XfrServerAnswer* answer) {
    return ask(4, nullptr, 0, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrSeekCallback>(callback)(context, id, stream, move, origin);
    });
}

uint32_t XfrServer_Stat(uint64_t stream, uint32_t statFlag, XfrServerAnswer* answer) {
    return ask(3, nullptr, 0, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrStatCallback>(callback)(context, id, stream, statFlag);
    });
}

uint32_t XfrServer_CloseStream(uint64_t stream, XfrServerAnswer* answer) {
    return ask(2, nullptr, 0, answer, [&](void* callback, void* context, uint32_t id) {
        reinterpret_cast<XfrCloseStreamCallback>(callback)(context, id, stream);
    });
}

uint32_t XfrServer_StrayReplies() {
    Server& s = server();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.strays;
}

} // extern "C"
