#pragma once
// Registers the structured-logging provider for as long as the object lives. Nothing is ever written to
// it; the registration lets trace sessions that collect by this provider's name find the module.
#include <windows.h>

#include <evntprov.h>

#include <atomic>
#include <cstdint>
#include <vector>

class TraceLoggingRegistration {
public:
    TraceLoggingRegistration();
    ~TraceLoggingRegistration();

    TraceLoggingRegistration(const TraceLoggingRegistration&) = delete;
    TraceLoggingRegistration& operator=(const TraceLoggingRegistration&) = delete;

    static constexpr GUID providerId{
        0xc4830c11, 0x6944, 0x44a9, {0x93, 0x63, 0x03, 0xbb, 0x6f, 0x93, 0x00, 0x0f}};
    static constexpr const char* providerName = "RunLog_OrbCommon";

    // u16 total size, then the UTF-8 name with its terminator.
    static std::vector<uint8_t> providerTraits();

    REGHANDLE handle() const { return registration; }
    uint8_t enabledLevel() const { return level.load(std::memory_order_relaxed); }
    uint64_t enabledKeywords() const { return keywords.load(std::memory_order_relaxed); }

private:
    static void NTAPI enableCallback(LPCGUID source, ULONG isEnabled, UCHAR level, ULONGLONG matchAnyKeyword,
                                     ULONGLONG matchAllKeyword, PEVENT_FILTER_DESCRIPTOR filter,
                                     PVOID context);

    REGHANDLE registration = 0;
    std::atomic<uint8_t> level{0};
    std::atomic<uint64_t> keywords{0};
};

// The module's one registration, made during static initialisation.
extern TraceLoggingRegistration traceLoggingRegistration;
