#pragma once
// The records and functions that the client engine and this module exchange. The engine owns the
// layouts, so fields are addressed by their byte offsets and copied in and out, never overlaid.
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace engine {

template <class T> T load(const void* record, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof(T));
    return value;
}

template <class T> void store(void* record, std::size_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(record) + offset, &value, sizeof(T));
}

// Entry `index` of one of the engine's procedure tables (arrays of function addresses).
template <class Fn> Fn tableEntry(const void* table, std::size_t index) {
    return load<Fn>(table, index * sizeof(void*));
}

// LoadRecord, handed to Load and ModuleUnload.
namespace LoadRecord {
constexpr std::size_t ProcedureCount = 4;  // u16
constexpr std::size_t ProcedureTable = 8;  // pointer
constexpr std::size_t ModuleData = 16;     // pointer
constexpr std::size_t LibraryManager = 48; // pointer
} // namespace LoadRecord

// DriverRecord, 32 bytes, first argument of every procedure but Load.
namespace DriverRecord {
constexpr std::size_t Size = 32;
constexpr std::size_t OpenValue = 0;  // u32, from OpenInformation::Value
constexpr std::size_t EngineLink = 8; // pointer
constexpr std::size_t LastError = 16; // u32
constexpr std::size_t Reserved = 24;  // u64
} // namespace DriverRecord

namespace EngineLink {
constexpr std::size_t ProcedureTable = 8; // pointer
constexpr std::size_t Context = 16;       // u64
} // namespace EngineLink

namespace OpenInformation {
constexpr std::size_t Length = 48;
constexpr std::size_t EngineLink = 8; // pointer
constexpr std::size_t Value = 16;     // u32
constexpr std::size_t Kept1 = 24;     // u64
constexpr std::size_t Kept2 = 32;     // u64
constexpr std::size_t VlinkArg = 40;  // u64
} // namespace OpenInformation

// InformationRecord, 24 bytes: the parameter of the information procedures and of every request.
namespace InformationRecord {
constexpr std::size_t Size = 24;
constexpr std::size_t Class = 0;          // u32
constexpr std::size_t Block = 8;          // pointer
constexpr std::size_t BlockLength = 16;   // u32 (requests store a u16)
constexpr std::size_t BytesReturned = 20; // u32
} // namespace InformationRecord

namespace ModuleInfoRequest {
constexpr std::size_t Buffer = 0; // pointer
constexpr std::size_t Length = 8; // u16, read and written back
} // namespace ModuleInfoRequest

enum EngineInformationClass : uint32_t {
    LastErrorClass = 0,
    Disconnect = 6,
    RegisterReceiveCallback = 10,
    ChannelNumberByName = 33,
    BufferLengthChanged = 34,
    MouseLeave = 66,
    SessionWindow = 81,
    WriteFunction = 86,
    ChannelSetting = 92,
    DragDropEnabled = 114,
    TrackMousePosition = 115,
    IgnoreSimulatedMouse = 116,
};

enum EngineStatus : uint32_t {
    StatusSuccess = 0,
    StatusPoll = 21,
    StatusOpenFailed = 1000,
    StatusBufferTooSmall = 1004,
    StatusMissingPointer = 1011,
    StatusRecordTooShort = 1013,
    StatusNotOpen = 1046,
};

constexpr uint16_t EngineQueryInformation = 6;
constexpr uint16_t EngineSetInformation = 7;
constexpr std::size_t LastErrorBlockLength = 292;

using ModuleProcedure = uint32_t (*)(void* driverRecord, void* parameter, uint16_t* length);
using LoadProcedure = uint32_t (*)(void* loadRecord);
using EngineProcedure = uint32_t (*)(uint64_t engineContext, void* informationRecord, uint16_t* length);
using EngineWriteFunction = uint32_t (*)(uint32_t writeContext, uint16_t channel, const uint8_t* data,
                                         uint16_t length, uint64_t reserved1, uint32_t reserved2);
using DataArrivalCallbackFn = uint32_t (*)(uint64_t context, uint16_t channel, const uint8_t* data,
                                           uint16_t length);
// Library manager function 2: a library module's procedure table by name.
using LibraryManagerGetTable = uint32_t (*)(const char* name, void* reserved, void** table);
// TSLMEMINI function 3: an integer setting, or the default when the key is absent.
using MemIniGetInt = int (*)(const char* section, const char* key, uint32_t defaultValue);

constexpr std::size_t LibraryManagerGetTableIndex = 2;
constexpr std::size_t MemIniGetIntIndex = 3;

} // namespace engine
