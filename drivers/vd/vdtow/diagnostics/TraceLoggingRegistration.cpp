/*
 * Announces the module to structured event tracing: the global object registers a provider while
 * it is constructed, attaches its name as traits where the system supports that, and unregisters
 * on destruction. In between, the enable callback stores the session's level and keywords in
 * atomics that the getters read. Platform calls go through tracePlatform(), whose table is built
 * on first use, so static initialisation order does not matter.
 */
#include "diagnostics/TraceLoggingRegistration.h"

#include <cstring>

#include "diagnostics/TracePlatform.h"

namespace {

// Missing from mingw-w64's EVENT_INFO_CLASS.
constexpr auto EventProviderSetTraits = static_cast<EVENT_INFO_CLASS>(2);

} // namespace

TraceLoggingRegistration traceLoggingRegistration;

std::vector<uint8_t> TraceLoggingRegistration::providerTraits() {
    const size_t nameBytes = std::strlen(providerName) + 1;
    // The total counts its own two bytes: the 16-character name gives 2 + 17 = 19, stored low byte
    // first as 0x13, 0x00.
    const auto total = static_cast<uint16_t>(sizeof(uint16_t) + nameBytes);
    std::vector<uint8_t> traits(total);
    traits[0] = static_cast<uint8_t>(total & 0xFF);
    traits[1] = static_cast<uint8_t>(total >> 8);
    std::memcpy(traits.data() + sizeof(uint16_t), providerName, nameBytes);
    return traits;
}

TraceLoggingRegistration::TraceLoggingRegistration() {
    const TracePlatform& platform = tracePlatform();
    // `this` becomes the callback's context. The member initialisers have already run, so a
    // callback arriving before EventRegister returns finds both atomics constructed.
    if (platform.EventRegister(&providerId, &enableCallback, this, &registration) != ERROR_SUCCESS) {
        // Zero marks a failed registration, and the destructor then skips unregistering.
        registration = 0;
        return;
    }
    if (EventSetInformationFunction setInformation = platform.LookupEventSetInformation()) {
        try {
            std::vector<uint8_t> traits = providerTraits();
            (void)setInformation(registration, EventProviderSetTraits, traits.data(),
                                 static_cast<ULONG>(traits.size()));
        } catch (...) {
            // Without its traits the provider stays registered under its identifier alone.
        }
    }
}

TraceLoggingRegistration::~TraceLoggingRegistration() {
    if (registration != 0) (void)tracePlatform().EventUnregister(registration);
}

void NTAPI TraceLoggingRegistration::enableCallback(LPCGUID, ULONG isEnabled, UCHAR enabledLevel,
                                                    ULONGLONG matchAnyKeyword, ULONGLONG,
                                                    PEVENT_FILTER_DESCRIPTOR, PVOID context) {
    auto* self = static_cast<TraceLoggingRegistration*>(context);
    if (self == nullptr) return;
    // 0 disables, 1 enables, 2 is a capture-state request that changes nothing.
    if (isEnabled == 0) {
        self->level.store(0, std::memory_order_relaxed);
        self->keywords.store(0, std::memory_order_relaxed);
    } else if (isEnabled == 1) {
        self->level.store(enabledLevel, std::memory_order_relaxed);
        self->keywords.store(matchAnyKeyword, std::memory_order_relaxed);
    }
}
