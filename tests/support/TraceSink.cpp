/*
 * Swaps the trace platform's functions for static fakes that write into the sink constructed last.
 * The constructor makes itself the active sink, installs the fakes, registers the provider and
 * plays an enable request into the control callback that the registration handed over; the
 * destructor undoes these steps. The fakes have no object pointer, so they find the sink through
 * activeSink, taking activeMutex before the sink's own mutex. Each message is copied into a
 * TraceRecord as raw bytes, which the decoders turn into values later, when a test asks for them.
 */
#include "support/TraceSink.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// The sink that the fake platform reports to; guarded by activeMutex so that a message traced on another
// thread while a sink goes away is dropped rather than written into a dead object.
std::mutex activeMutex;
// Null while no sink lives. Each sink saves the earlier value and puts it back at its end, so
// nested sinks must end in reverse order.
TraceSink* activeSink = nullptr;

// Traced values arrive as their little-endian bytes.
template <class T> T littleEndian(const uint8_t* bytes) {
    // Needs sizeof(T) readable bytes; callers check the size first. The bytes 34 12 give 0x34 |
    // 0x12 << 8 = 0x1234. Each byte is widened to T before the shift, since a plain int could not
    // be shifted by the 32 to 56 bits of a 64-bit value's upper half.
    T value = 0;
    for (size_t b = 0; b < sizeof(T); ++b)
        value = static_cast<T>(value | static_cast<T>(bytes[b]) << (8 * b));
    return value;
}

const std::vector<uint8_t>& argument(const TraceRecord& record, size_t i) {
    if (i >= record.args.size()) {
        throw std::out_of_range("trace message " + std::to_string(record.number) + " has no argument " +
                                std::to_string(i));
    }
    return record.args[i];
}

std::out_of_range wrongKind(const TraceRecord& record, size_t i, const char* kind) {
    // Reads args[i] unchecked, so callers go through argument() first, which throws for a missing
    // index.
    return std::out_of_range("argument " + std::to_string(i) + " of trace message " +
                             std::to_string(record.number) + " is no " + kind + " (" +
                             std::to_string(record.args[i].size()) + " bytes)");
}

} // namespace

std::string TraceRecord::str(size_t i) const {
    const auto& bytes = argument(*this, i);
    if (bytes.empty() || bytes.back() != 0) throw wrongKind(*this, i, "narrow string");
    return std::string(bytes.begin(), bytes.end() - 1);
}

std::wstring TraceRecord::wstr(size_t i) const {
    const auto& bytes = argument(*this, i);
    // The length test comes first, or the indexes after it would wrap for an empty argument.
    if (bytes.size() < 2 || bytes.size() % 2 != 0 || bytes[bytes.size() - 1] != 0 ||
        bytes[bytes.size() - 2] != 0) {
        throw wrongKind(*this, i, "wide string");
    }
    // One unit less than was sent: 6 bytes make 6 / 2 - 1 = 2 characters, and 2 zero bytes make an
    // empty string. The copy counts on the two-byte wchar_t of Windows.
    std::wstring text(bytes.size() / 2 - 1, L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
}

uint32_t TraceRecord::u32(size_t i) const {
    const auto& bytes = argument(*this, i);
    if (bytes.size() != 4) throw wrongKind(*this, i, "32-bit value");
    return littleEndian<uint32_t>(bytes.data());
}

uint64_t TraceRecord::u64(size_t i) const {
    const auto& bytes = argument(*this, i);
    if (bytes.size() != 8) throw wrongKind(*this, i, "64-bit value");
    return littleEndian<uint64_t>(bytes.data());
}

TraceSink::TraceSink(uint32_t flags, uint8_t level) {
    {
        // Active before the provider registers, since the fake registration fails without a sink.
        // The lock ends with this block because that fake takes activeMutex too and would
        // deadlock.
        std::lock_guard active(activeMutex);
        previousSink = activeSink;
        activeSink = this;
    }
    // A copy of the current table, so entries not replaced below keep their functions.
    TracePlatform fake = tracePlatform();
    fake.RegisterTraceGuidsW = &fakeRegisterTraceGuids;
    fake.UnregisterTraceGuids = &fakeUnregisterTraceGuids;
    fake.GetTraceLoggerHandle = &fakeGetTraceLoggerHandle;
    fake.GetTraceEnableLevel = &fakeGetTraceEnableLevel;
    fake.GetTraceEnableFlags = &fakeGetTraceEnableFlags;
    fake.TraceEvent = &fakeTraceEvent;
    previousPlatform = setTracePlatform(fake);
    RegisterTraceProvider();
    enable(flags, level);
}

TraceSink::~TraceSink() {
    // Disabled and unregistered while the fakes are still installed and the sink is still active,
    // so both calls reach this object.
    disable();
    UnregisterTraceProvider();
    setTracePlatform(previousPlatform);
    // The fakes hold activeMutex while they write, so this waits for a message in progress; later
    // ones go to the previous sink or are dropped.
    std::lock_guard active(activeMutex);
    activeSink = previousSink;
}

std::vector<TraceRecord> TraceSink::records() const {
    std::lock_guard lock(mutex);
    return kept;
}

std::vector<TraceRecord> TraceSink::recordsOf(const TraceGuid& file) const {
    std::lock_guard lock(mutex);
    std::vector<TraceRecord> matching;
    for (const TraceRecord& record : kept) {
        if (record.file == file) matching.push_back(record);
    }
    return matching;
}

std::vector<TraceRecord> TraceSink::find(const TraceGuid& file, uint16_t number) const {
    std::lock_guard lock(mutex);
    std::vector<TraceRecord> matching;
    for (const TraceRecord& record : kept) {
        if (record.file == file && record.number == number) matching.push_back(record);
    }
    return matching;
}

void TraceSink::clear() {
    std::lock_guard lock(mutex);
    kept.clear();
}

void TraceSink::enable(uint32_t enableFlags, uint8_t enableLevel, uint64_t session) {
    {
        // Stored before the request, because the callback may ask the fakes for these values. The
        // lock ends first, as control() takes the same mutex.
        std::lock_guard lock(mutex);
        flags = enableFlags;
        level = enableLevel;
        logger = session;
    }
    control(WMI_ENABLE_EVENTS);
}

void TraceSink::disable() {
    control(WMI_DISABLE_EVENTS);
}

ULONG TraceSink::control(uint32_t request) {
    WMIDPREQUEST callback = nullptr;
    {
        // Copied out so that the callback runs unlocked; it may call fakes that take this mutex.
        std::lock_guard lock(mutex);
        callback = registered.callback;
    }
    if (callback == nullptr) throw std::logic_error("the trace provider registered no control callback");
    ULONG bufferSize = 0xFFFF;
    // The platform passes a WNODE header from which GetTraceLoggerHandle reads the session; the fake
    // ignores it.
    WNODE_HEADER wnode{};
    return callback(static_cast<WMIDPREQUESTCODE>(request), nullptr, &bufferSize, &wnode);
}

TraceSink::Registration TraceSink::registration() const {
    std::lock_guard lock(mutex);
    return registered;
}

ULONG WINAPI TraceSink::fakeRegisterTraceGuids(WMIDPREQUEST callback, PVOID, LPCGUID controlGuid,
                                               ULONG classCount, PTRACE_GUID_REGISTRATION classes,
                                               LPCWSTR imagePath, LPCWSTR resourceName, PTRACEHANDLE handle) {
    std::lock_guard active(activeMutex);
    if (activeSink == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(activeSink->mutex);
    Registration& r = activeSink->registered;
    // The count adds up over registrations, while the fields set below describe the latest one.
    ++r.registerCalls;
    r.callback = callback;
    r.controlGuid = controlGuid != nullptr ? *controlGuid : GUID{};
    r.classCount = classCount;
    r.eventClass =
        classes != nullptr && classCount > 0 && classes[0].Guid != nullptr ? *classes[0].Guid : GUID{};
    r.imagePathNull = imagePath == nullptr;
    r.resourceNameNull = resourceName == nullptr;
    if (handle != nullptr) *handle = RegistrationHandle;
    return ERROR_SUCCESS;
}

ULONG WINAPI TraceSink::fakeUnregisterTraceGuids(TRACEHANDLE handle) {
    std::lock_guard active(activeMutex);
    if (activeSink == nullptr) return ERROR_INVALID_PARAMETER;
    std::lock_guard lock(activeSink->mutex);
    ++activeSink->registered.unregisterCalls;
    activeSink->registered.unregisteredHandle = handle;
    return ERROR_SUCCESS;
}

TRACEHANDLE WINAPI TraceSink::fakeGetTraceLoggerHandle(PVOID) {
    std::lock_guard active(activeMutex);
    if (activeSink == nullptr) return 0;
    std::lock_guard lock(activeSink->mutex);
    return activeSink->logger;
}

UCHAR WINAPI TraceSink::fakeGetTraceEnableLevel(TRACEHANDLE) {
    std::lock_guard active(activeMutex);
    if (activeSink == nullptr) return 0;
    std::lock_guard lock(activeSink->mutex);
    return activeSink->level;
}

ULONG WINAPI TraceSink::fakeGetTraceEnableFlags(TRACEHANDLE) {
    std::lock_guard active(activeMutex);
    if (activeSink == nullptr) return 0;
    std::lock_guard lock(activeSink->mutex);
    return activeSink->flags;
}

ULONG WINAPI TraceSink::fakeTraceEvent(TRACEHANDLE session, PEVENT_TRACE_HEADER header) {
    if (header == nullptr) return ERROR_INVALID_PARAMETER;
    TraceRecord record;
    record.headerSize = header->Size;
    record.sessionHandle = session;
    std::memcpy(&record.headerContext, reinterpret_cast<const uint8_t*>(header) + 8,
                sizeof(record.headerContext));
    record.guidAddress = reinterpret_cast<const void*>(header->GuidPtr);
    if (record.guidAddress != nullptr) std::memcpy(&record.file, record.guidAddress, sizeof(record.file));
    record.classType = header->Class.Type;
    record.classLevel = header->Class.Level;
    record.classVersion = header->Class.Version;
    record.flags = header->Flags;
    // The test keeps the unsigned subtraction from wrapping on a short header. With a 48-byte
    // header and 16-byte fields, Size 96 gives (96 - 48) / 16 = 3 fields: the number and two
    // arguments.
    record.fieldCount = header->Size > sizeof(EVENT_TRACE_HEADER)
                            ? (header->Size - sizeof(EVENT_TRACE_HEADER)) / sizeof(MOF_FIELD)
                            : 0;
    const auto* fields = reinterpret_cast<const MOF_FIELD*>(header + 1);
    for (size_t i = 0; i < record.fieldCount; ++i) {
        const auto* data = reinterpret_cast<const uint8_t*>(fields[i].DataPtr);
        // Copied because the sender's memory need not outlive the call.
        std::vector<uint8_t> bytes(data, data + fields[i].Length);
        if (i == 0) {
            record.number = bytes.size() >= 2 ? littleEndian<uint16_t>(bytes.data()) : 0;
        } else {
            record.args.push_back(std::move(bytes));
        }
    }

    std::lock_guard active(activeMutex);
    if (activeSink == nullptr) return ERROR_INVALID_HANDLE;
    std::lock_guard lock(activeSink->mutex);
    activeSink->kept.push_back(std::move(record));
    return ERROR_SUCCESS;
}

std::string toString(const TraceGuid& guid) {
    // The text takes 38 characters and a terminator, 39 of the 40 bytes.
    char text[40];
    std::snprintf(text, sizeof(text), "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", guid.data1,
                  guid.data2, guid.data3, guid.data4[0], guid.data4[1], guid.data4[2], guid.data4[3],
                  guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

// GoogleTest picks this overload to print a GUID in a failed assertion.
void PrintTo(const TraceGuid& guid, std::ostream* out) {
    *out << toString(guid);
}
