#pragma once
// The module's trace provider on classic event tracing. A message is the emitting file's identifier,
// a message number and the raw bytes of its arguments; it carries no text.
#include <windows.h>

#include <wmistr.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

#include "diagnostics/TraceFileIds.h"
#include "diagnostics/TraceFlags.h"

// The provider's enable state. The platform's control callback rewrites the first three fields on a
// thread of its own while trace sites read them, hence relaxed atomics: a site may see a mix of old
// and new values for one message, which is harmless.
struct TraceControlBlock {
    std::atomic<uint64_t> loggerHandle{0}; // 0 while no trace session is attached
    std::atomic<uint32_t> enableFlags{0};
    std::atomic<uint8_t> enableLevel{0};
    uint64_t registrationHandle = 0; // written by the registration call, read at unregistration
};

// Null until the provider registers and again after it unregisters.
extern std::atomic<TraceControlBlock*> traceControl;

// Loader callback, process attach: registers the provider on the first call only.
void InitializeTracing();
// Loader callback, process detach.
void CleanupTracing();

void RegisterTraceProvider();
void UnregisterTraceProvider();

ULONG WINAPI TraceControlCallback(WMIDPREQUESTCODE request, PVOID context, ULONG* bufferSize, PVOID buffer);

inline constexpr ULONG TraceStatusUnsuccessful = 0xC0000001; // arguments above TraceMaxArgumentBytes
inline constexpr ULONG TraceStatusNoMemory = 0xC0000017;
inline constexpr uint64_t TraceMaxArgumentBytes = 65536;

// Sends one message. The variable part is pairs of (const void* bytes, size_t length), ended by a null
// pointer. Returns the status of TraceEvent or one of the two statuses above; callers ignore it.
ULONG EmitTraceMessage(uint64_t logger, const TraceGuid* id, uint16_t number, ...);

// One encoded argument: the bytes of a string, or a number held by value.
class TraceArgument {
public:
    TraceArgument(const void* bytes, size_t length) : bytes(bytes), length(length) {}
    const void* data() const { return bytes != nullptr ? bytes : &value; }
    size_t size() const { return length; }

    static TraceArgument narrow(const char* text) {
        if (text == nullptr) return {"NULL", 5};
        return {text, std::strlen(text) + 1};
    }
    static TraceArgument wide(const wchar_t* text) {
        if (text == nullptr) return {L"NULL", sizeof(L"NULL")};
        if (*text == L'\0') return {L"<NULL>", sizeof(L"<NULL>")};
        return {text, (std::wcslen(text) + 1) * sizeof(wchar_t)};
    }
    static TraceArgument u32(uint32_t number) { return TraceArgument(number, sizeof(uint32_t)); }
    static TraceArgument u64(uint64_t number) { return TraceArgument(number, sizeof(uint64_t)); }

private:
    // x86-64 is little-endian, so the low bytes of `value` are the 4-byte encoding.
    TraceArgument(uint64_t number, size_t length) : length(length), value(number) {}

    const void* bytes = nullptr;
    size_t length;
    uint64_t value = 0;
};

// Sends one message with `count` encoded arguments.
ULONG EmitTraceArguments(uint64_t logger, const TraceGuid* id, uint16_t number,
                         const TraceArgument* arguments, size_t count) noexcept;

// Encodes one value by its kind: narrow and wide strings (also standard strings), 32-bit values (smaller
// integers and enumerations widened), 64-bit values (also pointers and handles).
template <class T> TraceArgument makeTraceArgument(const T& value) {
    using V = std::decay_t<T>;
    if constexpr (std::is_same_v<V, std::string>) {
        return TraceArgument::narrow(value.c_str());
    } else if constexpr (std::is_same_v<V, std::wstring>) {
        return TraceArgument::wide(value.c_str());
    } else if constexpr (std::is_pointer_v<V> &&
                         std::is_same_v<std::remove_cv_t<std::remove_pointer_t<V>>, char>) {
        return TraceArgument::narrow(value);
    } else if constexpr (std::is_pointer_v<V> &&
                         std::is_same_v<std::remove_cv_t<std::remove_pointer_t<V>>, wchar_t>) {
        return TraceArgument::wide(value);
    } else if constexpr (std::is_pointer_v<V> || std::is_null_pointer_v<V>) {
        return TraceArgument::u64(reinterpret_cast<uintptr_t>(static_cast<const volatile void*>(value)));
    } else {
        constexpr bool integerLike = std::is_integral_v<V> || std::is_enum_v<V>;
        static_assert(integerLike && sizeof(V) <= sizeof(uint64_t), "no trace encoding for this type");
        if constexpr (sizeof(V) <= sizeof(uint32_t)) {
            return TraceArgument::u32(static_cast<uint32_t>(value));
        } else {
            return TraceArgument::u64(static_cast<uint64_t>(value));
        }
    }
}

// Any combination of kinds; the fixed wrappers below are shorthands for the common ones.
template <class... Values>
ULONG traceMessageValues(uint64_t logger, uint16_t number, const TraceGuid* fileId,
                         const Values&... values) noexcept {
    if constexpr (sizeof...(Values) == 0) {
        return EmitTraceArguments(logger, fileId, number, nullptr, 0);
    } else {
        const TraceArgument arguments[] = {makeTraceArgument(values)...};
        return EmitTraceArguments(logger, fileId, number, arguments, sizeof...(Values));
    }
}

// Wrappers by argument kinds: s narrow string, w wide string, u 32-bit value, q 64-bit value.
inline ULONG traceMessage(uint64_t logger, uint16_t number, const TraceGuid* fileId) noexcept {
    return traceMessageValues(logger, number, fileId);
}
inline ULONG traceMessage_s(uint64_t logger, uint16_t number, const TraceGuid* fileId,
                            const char* s) noexcept {
    return traceMessageValues(logger, number, fileId, s);
}
inline ULONG traceMessage_ss(uint64_t logger, uint16_t number, const TraceGuid* fileId, const char* s1,
                             const char* s2) noexcept {
    return traceMessageValues(logger, number, fileId, s1, s2);
}
inline ULONG traceMessage_sq(uint64_t logger, uint16_t number, const TraceGuid* fileId, const char* s,
                             uint64_t q) noexcept {
    return traceMessageValues(logger, number, fileId, s, q);
}
inline ULONG traceMessage_su(uint64_t logger, uint16_t number, const TraceGuid* fileId, const char* s,
                             uint32_t u) noexcept {
    return traceMessageValues(logger, number, fileId, s, u);
}
inline ULONG traceMessage_sw(uint64_t logger, uint16_t number, const TraceGuid* fileId, const char* s,
                             const wchar_t* w) noexcept {
    return traceMessageValues(logger, number, fileId, s, w);
}
inline ULONG traceMessage_suw(uint64_t logger, uint16_t number, const TraceGuid* fileId, const char* s,
                              uint32_t u, const wchar_t* w) noexcept {
    return traceMessageValues(logger, number, fileId, s, u, w);
}
inline ULONG traceMessage_suqu(uint64_t logger, uint16_t number, const TraceGuid* fileId, const char* s,
                               uint32_t u1, uint64_t q, uint32_t u2) noexcept {
    return traceMessageValues(logger, number, fileId, s, u1, q, u2);
}
inline ULONG traceMessage_wq(uint64_t logger, uint16_t number, const TraceGuid* fileId, const wchar_t* w,
                             uint64_t q) noexcept {
    return traceMessageValues(logger, number, fileId, w, q);
}
inline ULONG traceMessage_q(uint64_t logger, uint16_t number, const TraceGuid* fileId, uint64_t q) noexcept {
    return traceMessageValues(logger, number, fileId, q);
}
inline ULONG traceMessage_u(uint64_t logger, uint16_t number, const TraceGuid* fileId, uint32_t u) noexcept {
    return traceMessageValues(logger, number, fileId, u);
}
inline ULONG traceMessage_uu(uint64_t logger, uint16_t number, const TraceGuid* fileId, uint32_t u1,
                             uint32_t u2) noexcept {
    return traceMessageValues(logger, number, fileId, u1, u2);
}

// The guard of every trace site: registered, a session attached, the flag enabled, the level reached.
inline bool TraceSiteEnabled(uint32_t flag, uint8_t level) {
    const TraceControlBlock* block = traceControl.load(std::memory_order_relaxed);
    return block != nullptr && block->loggerHandle.load(std::memory_order_relaxed) != 0 &&
           (block->enableFlags.load(std::memory_order_relaxed) & flag) != 0 &&
           block->enableLevel.load(std::memory_order_relaxed) >= level;
}

inline uint64_t TraceLoggerHandle() {
    const TraceControlBlock* block = traceControl.load(std::memory_order_relaxed);
    return block != nullptr ? block->loggerHandle.load(std::memory_order_relaxed) : 0;
}

// One trace statement. The arguments are evaluated only when the guard passes; the result is ignored.
#define DND_TRACE(flag, level, fileId, number, wrapper, ...)                                                 \
    do {                                                                                                     \
        if (TraceSiteEnabled((flag), (level))) {                                                             \
            (void)wrapper(TraceLoggerHandle(), static_cast<uint16_t>(number),                                \
                          &(fileId)__VA_OPT__(, ) __VA_ARGS__);                                              \
        }                                                                                                    \
    } while (0)
