#pragma once
// Captures what the module traces. While a TraceSink lives, the trace provider is registered with a fake
// platform, enabled for the chosen flags and level, and every message sent is kept as a TraceRecord.
// One sink at a time; messages traced from any thread are recorded.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "diagnostics/Trace.h"
#include "diagnostics/TracePlatform.h"

struct TraceRecord {
    TraceGuid file{};
    uint16_t number = 0;
    // The arguments after the message number, one entry per field sent.
    std::vector<std::vector<uint8_t>> args;

    // Layout as handed to TraceEvent.
    uint16_t headerSize = 0;
    size_t fieldCount = 0;      // fields after the header, the message number included
    uint64_t headerContext = 0; // the 64-bit value at header offset 8
    uint64_t sessionHandle = 0; // the handle TraceEvent was called with
    const void* guidAddress = nullptr;
    uint8_t classType = 0;
    uint8_t classLevel = 0;
    uint16_t classVersion = 0;
    uint32_t flags = 0;

    // Decoders by argument index; each throws std::out_of_range when the argument is missing or has the
    // wrong size for its kind.
    std::string str(size_t i) const;   // without its terminator
    std::wstring wstr(size_t i) const; // without its terminator
    uint32_t u32(size_t i) const;
    uint64_t u64(size_t i) const;
};

class TraceSink {
public:
    static constexpr uint32_t AllFlags = 0xFFFFFFFF;
    static constexpr uint8_t AllLevels = 255;
    static constexpr uint64_t DefaultLogger = 0x0123456789ABCDEFull;
    static constexpr uint64_t RegistrationHandle = 0x5EED;

    explicit TraceSink(uint32_t flags = AllFlags, uint8_t level = AllLevels);
    ~TraceSink();

    TraceSink(const TraceSink&) = delete;
    TraceSink& operator=(const TraceSink&) = delete;

    std::vector<TraceRecord> records() const;
    std::vector<TraceRecord> recordsOf(const TraceGuid& file) const;
    std::vector<TraceRecord> find(const TraceGuid& file, uint16_t number) const;
    void clear();

    // Plays an enable request; the platform then reports `logger` (0: no session), `level` and `flags`.
    void enable(uint32_t flags = AllFlags, uint8_t level = AllLevels, uint64_t logger = DefaultLogger);
    void disable();
    // Plays one request into the control callback that the provider registered; returns its status.
    ULONG control(uint32_t request);

    // What the provider's registration passed to the platform.
    struct Registration {
        int registerCalls = 0;
        int unregisterCalls = 0;
        WMIDPREQUEST callback = nullptr;
        GUID controlGuid{};
        ULONG classCount = 0;
        GUID eventClass{};
        bool imagePathNull = false;
        bool resourceNameNull = false;
        TRACEHANDLE unregisteredHandle = 0;
    };
    Registration registration() const;

private:
    static ULONG WINAPI fakeRegisterTraceGuids(WMIDPREQUEST, PVOID, LPCGUID, ULONG, PTRACE_GUID_REGISTRATION,
                                               LPCWSTR, LPCWSTR, PTRACEHANDLE);
    static ULONG WINAPI fakeUnregisterTraceGuids(TRACEHANDLE);
    static TRACEHANDLE WINAPI fakeGetTraceLoggerHandle(PVOID);
    static UCHAR WINAPI fakeGetTraceEnableLevel(TRACEHANDLE);
    static ULONG WINAPI fakeGetTraceEnableFlags(TRACEHANDLE);
    static ULONG WINAPI fakeTraceEvent(TRACEHANDLE, PEVENT_TRACE_HEADER);

    mutable std::mutex mutex;
    std::vector<TraceRecord> kept;
    Registration registered;
    uint64_t logger = DefaultLogger;
    uint8_t level = AllLevels;
    uint32_t flags = AllFlags;
    TracePlatform previousPlatform{};
    TraceSink* previousSink = nullptr;
};

void PrintTo(const TraceGuid& guid, std::ostream* out);
std::string toString(const TraceGuid& guid);
