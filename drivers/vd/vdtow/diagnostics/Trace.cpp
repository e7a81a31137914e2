/*
 * Registers an event trace provider and sends its messages. When a session enables or disables the
 * provider, Windows calls TraceControlCallback, which keeps the session's handle, level and flags
 * in one static control block. traceControl points to that block from registration until
 * unregistration. Both Emit functions present their arguments as a repeatable walk over (bytes,
 * length) pairs, and emitMessage lays these out behind an event header and sends them.
 */
#include "diagnostics/Trace.h"

#include <evntrace.h>

#include <cstdarg>
#include <cstddef>
#include <new>

#include "diagnostics/TracePlatform.h"
#include "diagnostics/TraceProviderDescriptor.h"

std::atomic<TraceControlBlock*> traceControl{nullptr};

namespace {

TraceControlBlock controlBlock;
std::atomic<int> tracingInitialized{0};

static_assert(sizeof(TraceGuid) == sizeof(GUID));
static_assert(sizeof(EVENT_TRACE_HEADER) == 48 && sizeof(MOF_FIELD) == 16);

constexpr size_t MaxSeparateFields = 8;
constexpr UCHAR TraceClassType = 0xFF;
constexpr ULONG TracedGuidFlags = WNODE_FLAG_TRACED_GUID | WNODE_FLAG_USE_GUID_PTR | WNODE_FLAG_USE_MOF_PTR;

// The header and the fields must lie one after the other, as TraceEvent reads them.
struct TraceMessage {
    EVENT_TRACE_HEADER header;
    MOF_FIELD fields[1 + MaxSeparateFields];
};
static_assert(offsetof(TraceMessage, fields) == sizeof(EVENT_TRACE_HEADER));
// The two identifiers are adjacent 4-byte values, so the 8-byte logger copied over them in
// emitMessage covers both and nothing else.
static_assert(offsetof(EVENT_TRACE_HEADER, ThreadId) == 8 && offsetof(EVENT_TRACE_HEADER, ProcessId) == 12);

USHORT messageSize(size_t fieldCount) {
    // Three arguments and the message number make four fields: 48 + 4 x 16 = 112 bytes.
    return static_cast<USHORT>(sizeof(EVENT_TRACE_HEADER) + fieldCount * sizeof(MOF_FIELD));
}

void setField(MOF_FIELD& field, const void* data, size_t length) {
    field.DataPtr = reinterpret_cast<ULONG64>(data);
    field.Length = static_cast<ULONG>(length);
}

// Builds and sends one message from arguments that `forEach(visit)` hands out as (bytes, length), in order.
template <class ForEach>
ULONG emitMessage(uint64_t logger, const TraceGuid* id, uint16_t number, ForEach forEach) {
    TraceMessage message{};
    message.header.Class.Type = TraceClassType;
    // The 64-bit context that overlays the thread and process identifiers carries the site's logger.
    std::memcpy(reinterpret_cast<uint8_t*>(&message.header) + offsetof(EVENT_TRACE_HEADER, ThreadId), &logger,
                sizeof(logger));
    message.header.GuidPtr = reinterpret_cast<ULONGLONG>(id);
    message.header.Flags = TracedGuidFlags;
    setField(message.fields[0], &number, sizeof(number));

    uint64_t total = 0;
    size_t count = 0;
    forEach([&](const void* data, size_t length) {
        total += length;
        // Past the eighth argument nothing more is stored, but counting goes on, as the count and
        // the total decide the layout below.
        if (count < MaxSeparateFields) setField(message.fields[1 + count], data, length);
        ++count;
    });
    // Refused before anything is allocated or sent, whichever layout would apply.
    if (total > TraceMaxArgumentBytes) return TraceStatusUnsuccessful;

    HLOCAL joined = nullptr;
    // Up to eight arguments are sent in place: the fields point at the caller's memory, which must
    // stay valid until TraceEvent returns. With nine or more, all are joined into one block behind
    // a single field, and the size is 48 + 2 x 16 = 80 bytes.
    if (count <= MaxSeparateFields) {
        message.header.Size = messageSize(count + 1);
    } else {
        joined = LocalAlloc(LMEM_FIXED, static_cast<SIZE_T>(total));
        if (joined == nullptr) return TraceStatusNoMemory;
        auto* out = static_cast<uint8_t*>(joined);
        // This second walk must give the same pairs as the first, because the block was sized from
        // the first one's total.
        forEach([&](const void* data, size_t length) {
            std::memcpy(out, data, length);
            out += length;
        });
        setField(message.fields[1], joined, static_cast<size_t>(total));
        message.header.Size = messageSize(2);
    }

    // The session's handle of this moment, as the site's may be stale by now.
    const TraceControlBlock* block = traceControl.load(std::memory_order_relaxed);
    // The handle passed in is used only when no block is registered.
    const uint64_t session = block != nullptr ? block->loggerHandle.load(std::memory_order_relaxed) : logger;
    const ULONG status = tracePlatform().TraceEvent(session, &message.header);
    // Freed only after the send, as a field points into it.
    if (joined != nullptr) LocalFree(joined);
    return status;
}

} // namespace

void InitializeTracing() {
    int expected = 0;
    // The exchange lets one caller through, even when several threads start together.
    // CleanupTracing leaves the flag at 1.
    if (tracingInitialized.compare_exchange_strong(expected, 1)) {
        RegisterTraceProvider();
    }
}

void CleanupTracing() {
    UnregisterTraceProvider();
}

void RegisterTraceProvider() {
    auto* registration = new (std::nothrow) TRACE_GUID_REGISTRATION[1];
    if (registration == nullptr) return;
    registration[0].Guid = &TraceProviderDescriptor::eventClass;
    registration[0].RegHandle = nullptr;

    controlBlock.loggerHandle.store(0, std::memory_order_relaxed);
    controlBlock.enableFlags.store(0, std::memory_order_relaxed);
    controlBlock.enableLevel.store(0, std::memory_order_relaxed);
    controlBlock.registrationHandle = 0;
    // Published before the registration call, because Windows may run the callback before that
    // call returns, when a session has already enabled the provider. The release store makes the
    // cleared values visible to the callback's acquire load.
    traceControl.store(&controlBlock, std::memory_order_release);

    // A failed registration leaves the block zeroed: no session ever attaches, every guard fails.
    (void)tracePlatform().RegisterTraceGuidsW(&TraceControlCallback, nullptr,
                                              &TraceProviderDescriptor::controlId, 1, registration, nullptr,
                                              nullptr, &controlBlock.registrationHandle);
    delete[] registration;
}

void UnregisterTraceProvider() {
    TraceControlBlock* block = traceControl.load(std::memory_order_acquire);
    if (block == nullptr) return;
    const TRACEHANDLE handle = block->registrationHandle;
    // The handle is read first, then the pointer is cleared: a callback that loads it during
    // unregistration finds null and changes nothing.
    traceControl.store(nullptr, std::memory_order_release);
    (void)tracePlatform().UnregisterTraceGuids(handle);
}

ULONG WINAPI TraceControlCallback(WMIDPREQUESTCODE request, PVOID, ULONG* bufferSize, PVOID buffer) {
    if (bufferSize != nullptr) *bufferSize = 0;
    TraceControlBlock* block = traceControl.load(std::memory_order_acquire);
    switch (request) {
    case WMI_ENABLE_EVENTS:
        if (block != nullptr) {
            const TracePlatform& platform = tracePlatform();
            // The handle comes first, since level and flags are then asked for by that handle.
            const TRACEHANDLE logger = platform.GetTraceLoggerHandle(buffer);
            block->loggerHandle.store(logger, std::memory_order_relaxed);
            block->enableLevel.store(platform.GetTraceEnableLevel(logger), std::memory_order_relaxed);
            block->enableFlags.store(platform.GetTraceEnableFlags(logger), std::memory_order_relaxed);
        }
        return ERROR_SUCCESS;
    case WMI_DISABLE_EVENTS:
        if (block != nullptr) {
            block->loggerHandle.store(0, std::memory_order_relaxed);
            block->enableFlags.store(0, std::memory_order_relaxed);
            block->enableLevel.store(0, std::memory_order_relaxed);
        }
        return ERROR_SUCCESS;
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

// The variable arguments are pairs of a data pointer and a size_t length, ended by a null pointer.
// Lengths must be passed as size_t, the type read here, and a null data pointer ends the list even
// when more pairs follow.
ULONG EmitTraceMessage(uint64_t logger, const TraceGuid* id, uint16_t number, ...) {
    va_list pairs;
    va_start(pairs, number);
    const ULONG status = emitMessage(logger, id, number, [&](auto&& visit) {
        va_list walk;
        // Each walk works on a copy, so `pairs` stays at the first pair for a second walk.
        va_copy(walk, pairs);
        while (const void* data = va_arg(walk, const void*)) {
            visit(data, va_arg(walk, size_t));
        }
        va_end(walk);
    });
    va_end(pairs);
    return status;
}

ULONG EmitTraceArguments(uint64_t logger, const TraceGuid* id, uint16_t number,
                         const TraceArgument* arguments, size_t count) noexcept {
    // Here `count` bounds the walk, so no terminator is needed and a null data pointer does not
    // end it.
    return emitMessage(logger, id, number, [&](auto&& visit) {
        for (size_t i = 0; i < count; ++i)
            visit(arguments[i].data(), arguments[i].size());
    });
}
