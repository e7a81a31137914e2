// The VDXFR.dll test double: the driver's 19 functions with their exact signatures, serving a scripted
// remote file set, plus the control functions of XfrDoubleControl.h.
#include "doubles/vdxfr/XfrDoubleControl.h"
#include "doubles/vdxfr/XfrDoubleServer.h"

#include <shlobj.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "client/data/XfrApi.h"
#include "doubles/vdxfr/XfrContent.h"
#include "doubles/vdxfr/XfrFaults.h"

namespace {

// A request is decoded only at exactly this length: its last field, the index at offset 48, ends
// at byte 52.
constexpr uint32_t OpenStreamRequestLength = 52;
constexpr uint32_t FileGroupDescriptorFormat = 0xD002;
// Written over memory the module should not read again, so a late use shows this byte instead of
// plausible data.
constexpr uint8_t Scribble = 0xDD;

// A file's place in State::files is its index: the number an open request carries and an input to
// its generated contents.
struct File {
    std::wstring name;
    uint64_t size;
    uint32_t flags;
    uint32_t attributes;
};

// Refers to the file by index, so its size is looked up in State::files on each call.
struct Stream {
    uint32_t file;
    uint64_t position;
};

// The mutex guards every other member, and the condition variable waits on it too, since requests
// and control calls may come in on different threads.
struct State {
    std::mutex mutex;
    std::vector<File> files;
    // Chooses between the bytes in `descriptor` and a descriptor built from `files`.
    bool rawDescriptor = false;
    std::vector<uint8_t> descriptor;
    bool descriptorNull = false;
    // The size reported to the module, kept apart from the byte count so that a null descriptor
    // can still claim a length.
    uint32_t descriptorSize = 0;
    XfrFaultTable faults;
    bool recording = true;
    std::vector<XfrDoubleCall> calls;
    // Buffers from XFR_GetData that are not yet freed; a free is good only if its pointer is in
    // here.
    std::set<void*> handedOut;
    uint32_t badFrees = 0;
    std::map<uint64_t, Stream> streams;
    // Only counts up, over a reset as well, so an old handle cannot match a newer stream.
    uint64_t nextStream = 0x5100000000000001ull;
    // Indexed by the callback numbers 1 to 6; slot 0 is unused.
    void* callbacks[7] = {};
    void* contexts[7] = {};
    std::condition_variable stalledChanged;
    uint32_t stalled = 0;  // requests held under a fault with `stall`
    uint64_t releases = 0; // each release lets go of the requests stalled before it
};

State& state() {
    // Never destroyed: the module may still call in while the process exits.
    static State* s = new State;
    return *s;
}

// The caller must hold the mutex.
void record(State& s, const XfrDoubleCall& call) {
    if (s.recording) s.calls.push_back(call);
}

// Must run on the thread that made the call, as it notes the current thread id. Fields the caller
// does not set stay zero.
XfrDoubleCall newCall(uint32_t kind, uint8_t clientId) {
    XfrDoubleCall call{};
    call.kind = kind;
    call.thread = GetCurrentThreadId();
    call.clientId = clientId;
    return call;
}

// Holds and delays outside the lock, so a slow answer does not hold up other threads' calls.
void wait(const XfrDoubleFault& fault) {
    if (fault.stall != 0) {
        State& s = state();
        std::unique_lock<std::mutex> lock(s.mutex);
        // Read under the same lock that counts the request as stalled, so a release made after
        // XfrDouble_WaitStalled saw it cannot be missed. A request that stalls at 3 goes on once
        // the number is 4.
        const uint64_t generation = s.releases;
        ++s.stalled;
        s.stalledChanged.notify_all();
        // Woken by XfrDouble_Release or a reset; a test that never releases leaves no request waiting for
        // ever.
        s.stalledChanged.wait_for(lock, std::chrono::minutes(1), [&] { return s.releases != generation; });
        // wait_for returns with the lock held again, after a timeout too.
        --s.stalled;
    }
    // The lock of the stall block is gone by now, so the sleep holds up only this request.
    if (fault.latencyMs != 0) Sleep(fault.latencyMs);
}

// The fault of this call of `kind`, its latency waited out.
XfrDoubleFault takeFault(State& s, uint32_t kind) {
    // Callers lock again after this returns, so they act on the state as it is once the wait is
    // over, including a reset made meanwhile.
    XfrDoubleFault fault;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        fault = s.faults.take(kind);
    }
    wait(fault);
    return fault;
}

void writeU32(uint8_t* at, uint32_t v) {
    std::memcpy(at, &v, 4);
}

// The count, then one record per file in index order: two files make 4 + 2 * 592 = 1188 bytes.
std::vector<uint8_t> buildDescriptor(const std::vector<File>& files) {
    std::vector<uint8_t> bytes(4 + files.size() * sizeof(FILEDESCRIPTORW), 0);
    writeU32(bytes.data(), static_cast<uint32_t>(files.size()));
    for (size_t i = 0; i < files.size(); ++i) {
        FILEDESCRIPTORW d{};
        d.dwFlags = files[i].flags;
        d.dwFileAttributes = files[i].attributes;
        d.nFileSizeHigh = static_cast<DWORD>(files[i].size >> 32);
        d.nFileSizeLow = static_cast<DWORD>(files[i].size);
        // Stops one short of the array; the zeroed last element then terminates even a name of 260
        // characters or more.
        wcsncpy(d.cFileName, files[i].name.c_str(), MAX_PATH - 1);
        std::memcpy(bytes.data() + 4 + i * sizeof(d), &d, sizeof(d));
    }
    return bytes;
}

} // namespace

extern "C" {

// Serves the descriptor in a heap buffer that the module must give back through XFR_FreeMemory. A
// fault's status is the return value and withholds the buffer; its replaceHr changes only the
// HRESULT. A test can thus pair a failing HRESULT with a real buffer that still has to be freed.
uint32_t XFR_GetData(uint8_t clientId, uint64_t object, uint32_t dataFormat, uint32_t reserved,
                     int32_t lindex, uint32_t tymed, HRESULT* hr, uint32_t* tymedOut, void** buffer,
                     uint32_t* size) {
    State& s = state();
    XfrDoubleFault fault = takeFault(s, XfrCallGetData);
    std::lock_guard<std::mutex> lock(s.mutex);
    XfrDoubleCall call = newCall(XfrCallGetData, clientId);
    call.object = object;
    call.arg[0] = dataFormat;
    call.arg[1] = reserved;
    call.arg[2] = lindex;
    call.arg[3] = tymed;
    HRESULT result = S_OK;
    void* data = nullptr;
    uint32_t length = 0;
    if (dataFormat != FileGroupDescriptorFormat) {
        result = DV_E_FORMATETC;
    } else {
        const std::vector<uint8_t> bytes = s.rawDescriptor ? s.descriptor : buildDescriptor(s.files);
        // After XfrDouble_SetDescriptor(nullptr, 100) the answer is length 100 and no buffer.
        length = s.rawDescriptor ? s.descriptorSize : static_cast<uint32_t>(bytes.size());
        if (fault.status == 0 && !(s.rawDescriptor && s.descriptorNull)) {
            // At least one byte, so an empty descriptor still comes with a buffer to free.
            data = std::malloc(bytes.empty() ? 1 : bytes.size());
            if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
            s.handedOut.insert(data);
        }
    }
    if (fault.replaceHr != 0) result = fault.hr;
    *hr = result;
    *tymedOut = TYMED_HGLOBAL;
    // Without data the caller's pointer is left as it was.
    if (data != nullptr) *buffer = data;
    *size = length;
    call.status = fault.status;
    call.hr = result;
    call.arg[4] = *tymedOut;
    call.arg[5] = length;
    call.buffer = data;
    record(s, call);
    return fault.status;
}

// Opens a stream on the file whose index the request carries. The request is copied into the
// record before it is checked, so a test can inspect a malformed one too.
uint32_t XFR_OpenStream(uint8_t clientId, const void* openStreamRequest, uint8_t length, HRESULT* hr,
                        uint64_t* stream) {
    State& s = state();
    XfrDoubleFault fault = takeFault(s, XfrCallOpenStream);
    std::lock_guard<std::mutex> lock(s.mutex);
    XfrDoubleCall call = newCall(XfrCallOpenStream, clientId);
    call.arg[2] = length;
    const uint32_t copied = length < sizeof(call.request) ? length : sizeof(call.request);
    if (openStreamRequest != nullptr) std::memcpy(call.request, openStreamRequest, copied);
    HRESULT result = E_INVALIDARG;
    uint64_t handle = 0;
    if (openStreamRequest != nullptr && length == OpenStreamRequestLength) {
        // Fields come from the recorded copy: the object at offset 16, the key at 32, the index at
        // 48. The key is only recorded; the index alone picks the file.
        std::memcpy(&call.object, call.request + 16, 8);
        uint64_t key = 0;
        uint32_t index = 0;
        std::memcpy(&key, call.request + 32, 8);
        std::memcpy(&index, call.request + 48, 4);
        call.arg[0] = index;
        call.arg[1] = static_cast<int64_t>(key);
        if (index < s.files.size()) {
            // The number is used up even if a fault fails the open, so a refused handle never
            // names a later stream and reads on it give E_HANDLE.
            handle = s.nextStream++;
            // A handle that comes with a failure opens nothing: the module must not use it.
            const bool failed = fault.status != 0 || (fault.replaceHr != 0 && FAILED(fault.hr));
            if (!failed) s.streams[handle] = Stream{index, 0};
            result = S_OK;
        }
    }
    // The record is the module's: a driver that kept using it after the call would see this.
    if (openStreamRequest != nullptr) std::memset(const_cast<void*>(openStreamRequest), Scribble, length);
    if (fault.replaceHr != 0) result = fault.hr;
    *hr = result;
    *stream = handle;
    call.status = fault.status;
    call.hr = result;
    call.stream = handle;
    record(s, call);
    return fault.status;
}

// Works in three steps: look up the stream under the lock, wait and generate without it, then lock
// again to move the position and record the call.
uint32_t XFR_Read(uint8_t clientId, uint64_t stream, uint32_t cb, HRESULT* hr, void* buffer,
                  uint32_t* bytesRead) {
    State& s = state();
    XfrDoubleFault fault;
    uint32_t file = 0;
    uint64_t position = 0;
    uint64_t size = 0;
    bool known = false;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // Taken here and not through takeFault, so the stream is looked up before any stall. A
        // read that found its stream still delivers bytes if the stream is closed while it waits.
        fault = s.faults.take(XfrCallRead);
        auto it = s.streams.find(stream);
        if (it != s.streams.end()) {
            known = true;
            file = it->second.file;
            position = it->second.position;
            size = s.files[file].size;
        }
    }
    wait(fault);
    HRESULT result = E_HANDLE;
    uint32_t count = 0;
    if (known) {
        // With size 100, position 30 and cb 50, an endOffset of 40 leaves 10 bytes, and a readCap
        // of 4 cuts that to 4. endsEarly is a flag of its own so that an endOffset of 0 can be
        // asked for.
        if (fault.endsEarly != 0 && fault.endOffset < size) size = fault.endOffset;
        uint64_t left = position < size ? size - position : 0;
        uint64_t n = cb < left ? cb : left;
        if (fault.readCap != 0 && n > fault.readCap) n = fault.readCap;
        // The cast loses nothing, as n is at most cb. An `unwritten` fault keeps this count and
        // moves the position but leaves the buffer as it was.
        count = static_cast<uint32_t>(n);
        // Generated without the lock: reads of different streams may run at once.
        if (fault.unwritten == 0) xfrcontent::generate(file, position, buffer, count);
        // A short or empty read is still S_OK; the end of the file shows only in the count.
        result = S_OK;
    }
    std::lock_guard<std::mutex> lock(s.mutex);
    if (known) {
        // Searched again because the stream may have been closed while the lock was free, which
        // would make the earlier iterator invalid.
        auto it = s.streams.find(stream);
        if (it != s.streams.end()) it->second.position = position + count;
    }
    // The position has moved by the true count, whatever the answer says: with 10 bytes read and
    // an overReport of 5 the module is told 15, but the next read starts 10 further on.
    if (fault.replaceHr != 0) result = fault.hr;
    *hr = result;
    *bytesRead = count + fault.overReport;
    XfrDoubleCall call = newCall(XfrCallRead, clientId);
    call.stream = stream;
    call.status = fault.status;
    call.hr = result;
    call.arg[0] = cb;
    call.arg[1] = *bytesRead;
    call.buffer = buffer;
    record(s, call);
    return fault.status;
}

// Only the lower bound is checked. A position past the end is kept, and reads from there return no
// bytes.
uint32_t XFR_Seek(uint8_t clientId, uint64_t stream, int64_t move, uint8_t origin, HRESULT* hr,
                  uint64_t* newPosition) {
    State& s = state();
    XfrDoubleFault fault = takeFault(s, XfrCallSeek);
    std::lock_guard<std::mutex> lock(s.mutex);
    HRESULT result = E_HANDLE;
    uint64_t position = 0;
    auto it = s.streams.find(stream);
    if (it != s.streams.end()) {
        const uint64_t size = s.files[it->second.file].size;
        int64_t base = 0;
        result = S_OK;
        switch (origin) {
        case STREAM_SEEK_SET:
            base = 0;
            break;
        case STREAM_SEEK_CUR:
            base = static_cast<int64_t>(it->second.position);
            break;
        case STREAM_SEEK_END:
            base = static_cast<int64_t>(size);
            break;
        default:
            result = STG_E_INVALIDFUNCTION;
            break;
        }
        // From the end of a 100-byte file a move of -30 gives 70; from the start a move of -1 is
        // refused. A refused seek keeps the position and reports it unchanged.
        if (result == S_OK && base + move < 0) result = STG_E_INVALIDFUNCTION;
        if (result == S_OK) it->second.position = static_cast<uint64_t>(base + move);
        position = it->second.position;
    }
    // Applied after the move, so a seek that a fault reports as failed has still changed the
    // position.
    if (fault.replaceHr != 0) result = fault.hr;
    *hr = result;
    *newPosition = position;
    XfrDoubleCall call = newCall(XfrCallSeek, clientId);
    call.stream = stream;
    call.status = fault.status;
    call.hr = result;
    call.arg[0] = move;
    call.arg[1] = origin;
    call.arg[2] = static_cast<int64_t>(position);
    record(s, call);
    return fault.status;
}

// The size comes from the file list, so a read fault that ends the file early does not show here.
// statFlag is only recorded.
uint32_t XFR_Stat(uint8_t clientId, uint64_t stream, uint32_t statFlag, HRESULT* hr, uint64_t* size) {
    State& s = state();
    XfrDoubleFault fault = takeFault(s, XfrCallStat);
    std::lock_guard<std::mutex> lock(s.mutex);
    HRESULT result = E_HANDLE;
    auto it = s.streams.find(stream);
    if (it != s.streams.end()) {
        *size = s.files[it->second.file].size;
        result = S_OK;
    }
    if (fault.replaceHr != 0) result = fault.hr;
    *hr = result;
    XfrDoubleCall call = newCall(XfrCallStat, clientId);
    call.stream = stream;
    call.status = fault.status;
    call.hr = result;
    call.arg[0] = statFlag;
    call.arg[1] = static_cast<int64_t>(*size);
    record(s, call);
    return fault.status;
}

// The stream is closed even when a fault makes the call return a failure. There is no HRESULT to
// return, so an unknown handle shows only as E_HANDLE in the record.
uint32_t XFR_CloseStream(uint8_t clientId, uint64_t stream) {
    State& s = state();
    XfrDoubleFault fault = takeFault(s, XfrCallCloseStream);
    std::lock_guard<std::mutex> lock(s.mutex);
    const bool known = s.streams.erase(stream) != 0;
    XfrDoubleCall call = newCall(XfrCallCloseStream, clientId);
    call.stream = stream;
    call.status = fault.status;
    call.hr = known ? S_OK : E_HANDLE;
    record(s, call);
    return fault.status;
}

// Frees only what XFR_GetData handed out. Any other pointer is counted and recorded but not
// touched, so a wrong free becomes a result to check and not a damaged heap. The return value is 0
// in both cases.
int XFR_FreeMemory(void* buffer) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    XfrDoubleCall call = newCall(XfrCallFreeMemory, 0);
    call.buffer = buffer;
    auto it = s.handedOut.find(buffer);
    if (it == s.handedOut.end()) {
        ++s.badFrees;
        call.hr = E_POINTER;
    } else {
        s.handedOut.erase(it);
        // A module that read the buffer after freeing it would see this rather than the descriptor.
        std::memset(buffer, Scribble, _msize(buffer));
        std::free(buffer);
    }
    record(s, call);
    return 0;
}

} // extern "C"

namespace {

// There is one slot per callback number: a second registration replaces the first, whichever
// client makes it. The client id goes only into the record.
uint32_t addCallback(uint32_t which, uint8_t clientId, void* context, void* callback) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.callbacks[which] = callback;
    s.contexts[which] = context;
    XfrDoubleCall call = newCall(XfrCallAddCallback, clientId);
    call.arg[0] = which;
    call.buffer = callback;
    record(s, call);
    return 0;
}

// A reply that the server's side faults takes this long before it returns to the module.
void answerLate(uint32_t latencyMs) {
    if (latencyMs != 0) Sleep(latencyMs);
}

// Records a reply; the bytes it points to are the module's, overwritten once copied.
uint32_t reply(uint32_t which, uint32_t requestId, uint64_t stream, HRESULT hr, const void* bytes,
               uint32_t size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    XfrDoubleCall call = newCall(XfrCallReply, 0);
    call.arg[0] = which;
    call.arg[1] = requestId;
    call.arg[2] = size;
    call.stream = stream;
    call.hr = hr;
    // Without recording (a benchmark) the buffer is not overwritten either: only the module is timed.
    if (bytes != nullptr && s.recording) {
        // The record keeps as many bytes as fit, while arg[2] holds the full size. The overwriting
        // covers the whole buffer.
        std::memcpy(call.request, bytes, size < sizeof(call.request) ? size : sizeof(call.request));
        std::memset(const_cast<void*>(bytes), Scribble, size);
    }
    record(s, call);
    return 0;
}

} // namespace

extern "C" {

// The number passed on is the slot that XfrDouble_GetCallback reads, and the matching reply
// function uses the same one.
uint32_t XFR_AddOpenStreamCallback(uint8_t clientId, void* context, XfrOpenStreamCallback callback) {
    return addCallback(1, clientId, context, reinterpret_cast<void*>(callback));
}
uint32_t XFR_AddCloseStreamCallback(uint8_t clientId, void* context, XfrCloseStreamCallback callback) {
    return addCallback(2, clientId, context, reinterpret_cast<void*>(callback));
}
uint32_t XFR_AddStatCallback(uint8_t clientId, void* context, XfrStatCallback callback) {
    return addCallback(3, clientId, context, reinterpret_cast<void*>(callback));
}
uint32_t XFR_AddSeekCallback(uint8_t clientId, void* context, XfrSeekCallback callback) {
    return addCallback(4, clientId, context, reinterpret_cast<void*>(callback));
}
uint32_t XFR_AddReadCallback(uint8_t clientId, void* context, XfrReadCallback callback) {
    return addCallback(5, clientId, context, reinterpret_cast<void*>(callback));
}
uint32_t XFR_AddGetDataCallback(uint8_t clientId, void* context, XfrGetDataCallback callback) {
    return addCallback(6, clientId, context, reinterpret_cast<void*>(callback));
}

uint32_t XFR_OpenStreamReply(uint32_t requestId, HRESULT hr, uint64_t stream) {
    // The server's side is told first. The latency it returns is slept through without the mutex,
    // and only then does the reply appear in the record.
    answerLate(xfrServerReplied(1, requestId, hr, stream, 0, 0, 0, nullptr, 0));
    return reply(1, requestId, stream, hr, nullptr, 0);
}
uint32_t XFR_CloseStreamReply(uint32_t requestId, uint64_t stream) {
    answerLate(xfrServerReplied(2, requestId, S_OK, stream, 0, 0, 0, nullptr, 0));
    return reply(2, requestId, stream, S_OK, nullptr, 0);
}
uint32_t XFR_StatReply(uint32_t requestId, uint64_t stream, HRESULT hr, const uint64_t* size) {
    answerLate(xfrServerReplied(3, requestId, hr, stream, 0, 0, size != nullptr ? *size : 0, nullptr, 0));
    return reply(3, requestId, stream, hr, size, size != nullptr ? sizeof(*size) : 0);
}
uint32_t XFR_SeekReply(uint32_t requestId, uint64_t stream, HRESULT hr, uint64_t newPosition) {
    answerLate(xfrServerReplied(4, requestId, hr, stream, 0, 0, newPosition, nullptr, 0));
    // newPosition is this function's own copy, so reply() overwrites nothing of the module's.
    return reply(4, requestId, stream, hr, &newPosition, sizeof(newPosition));
}
uint32_t XFR_ReadReply(uint32_t requestId, uint64_t stream, HRESULT hr, const void* buffer,
                       uint32_t bytesRead) {
    // Has to come before reply(), which overwrites the module's buffer while recording is on.
    answerLate(xfrServerReplied(5, requestId, hr, stream, 0, 0, 0, buffer, bytesRead));
    return reply(5, requestId, stream, hr, buffer, bytesRead);
}
uint32_t XFR_GetDataReply(uint32_t requestId, uint64_t object, HRESULT hr, uint32_t tymed, uint64_t data,
                          uint32_t size) {
    // Only a buffer in global memory is bytes; for a stream, `data` is the stream's address.
    const void* bytes = tymed == TYMED_HGLOBAL ? reinterpret_cast<const void*>(data) : nullptr;
    // For a stream, bytes is null, so reply() neither copies from the stream object nor overwrites
    // it, and records size 0.
    answerLate(xfrServerReplied(6, requestId, hr, 0, object, tymed, data, bytes, size));
    return reply(6, requestId, 0, hr, bytes, bytes != nullptr ? size : 0);
}

// Control.

void XfrDouble_Reset() {
    {
        // The inner block drops the lock before the server's side is reset.
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        s.files.clear();
        s.rawDescriptor = false;
        s.descriptor.clear();
        s.faults.clear();
        s.calls.clear();
        s.recording = true;
        // Buffers still handed out stay listed, so a later free of one is not counted as bad.
        // Registered callbacks stay too.
        s.streams.clear();
        s.badFrees = 0;
        // Counts as a release, so requests stalled before the reset go on instead of waiting out
        // their minute.
        ++s.releases;
        s.stalledChanged.notify_all();
    }
    xfrServerReset();
}

// Replaces the list and goes back to a descriptor built from it. Names are copied, and an entry's
// place in the array becomes its file index.
void XfrDouble_SetFiles(const XfrDoubleFile* files, uint32_t count) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.files.clear();
    for (uint32_t i = 0; i < count; ++i) {
        s.files.push_back(File{files[i].name, files[i].size, files[i].flags, files[i].attributes});
    }
    s.rawDescriptor = false;
}

// Serves these bytes as they are until XfrDouble_SetFiles or a reset. The file list stays, so
// streams still open by index even if the descriptor says something else.
void XfrDouble_SetDescriptor(const void* bytes, uint32_t size) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.rawDescriptor = true;
    s.descriptorNull = bytes == nullptr;
    s.descriptorSize = size;
    // For null bytes the range is empty, whatever the size says.
    s.descriptor.assign(static_cast<const uint8_t*>(bytes),
                        static_cast<const uint8_t*>(bytes) + (bytes ? size : 0));
}

void XfrDouble_AddFault(const XfrDoubleFault* fault) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.faults.add(*fault);
}

// A request that has already taken its fault keeps it: a stalled one stays held until a release, a
// reset or its timeout.
void XfrDouble_ClearFaults() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.faults.clear();
}

// Returns 1 once at least `count` requests are held at the same moment, 0 on timeout. Call it
// before XfrDouble_Release, because a release does not cover a request that stalls later.
uint32_t XfrDouble_WaitStalled(uint32_t count, uint32_t timeoutMs) {
    State& s = state();
    std::unique_lock<std::mutex> lock(s.mutex);
    // Woken by each request that stalls.
    return s.stalledChanged.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return s.stalled >= count; })
               ? 1
               : 0;
}

void XfrDouble_Release() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    ++s.releases;
    s.stalledChanged.notify_all();
}

// While off, calls are not stored; those stored earlier stay.
void XfrDouble_SetRecording(uint32_t on) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.recording = on != 0;
}

uint32_t XfrDouble_CallCount() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<uint32_t>(s.calls.size());
}

// Copies the record out under the lock, as a call added later may move the vector's storage.
// Returns 0 for an index past the end or a null target.
uint32_t XfrDouble_GetCall(uint32_t index, XfrDoubleCall* call) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (index >= s.calls.size() || call == nullptr) return 0;
    *call = s.calls[index];
    return 1;
}

void XfrDouble_ClearCalls() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
}

// A reset does not clear these, so a buffer the module never frees keeps counting afterwards.
uint32_t XfrDouble_OutstandingBuffers() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<uint32_t>(s.handedOut.size());
}

// Counted since the last reset.
uint32_t XfrDouble_BadFrees() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.badFrees;
}

// An open that a fault made fail is not counted, as it never entered the map.
uint32_t XfrDouble_OpenStreamCount() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return static_cast<uint32_t>(s.streams.size());
}

// Returns 1 only if a callback is registered. Either output may be null, and a number outside 1 to
// 6 writes nothing.
uint32_t XfrDouble_GetCallback(uint32_t which, void** callback, void** context) {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (which < 1 || which > 6) return 0;
    if (callback != nullptr) *callback = s.callbacks[which];
    if (context != nullptr) *context = s.contexts[which];
    return s.callbacks[which] != nullptr ? 1 : 0;
}

} // extern "C"
