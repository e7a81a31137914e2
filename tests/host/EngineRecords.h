#pragma once
// The records the engine and the module exchange, as the engine side lays them out.
#include <cstddef>
#include <cstdint>

namespace host {

// Every module procedure: (driver record, parameter record, u16 length out) -> status.
using ModuleProcedure = uint32_t (*)(void* driverRecord, void* parameter, uint16_t* length);
using LoadProcedure = int (*)(void* loadRecord);
// Engine procedures 6 and 7: (engine context, information record, u16 record length) -> status.
using EngineProcedure = uint32_t (*)(uint64_t context, void* record, uint16_t* length);
using EngineWriteFunction = uint32_t (*)(uint32_t context, uint16_t channel, const uint8_t* bytes,
                                         uint16_t length, uint64_t reserved1, uint32_t reserved2);
using DataArrivalCallback = void (*)(uint64_t context, uint16_t channel, const uint8_t* bytes,
                                     uint16_t length);
// Library manager function 2 and the configuration library's function 3.
using LibraryLookup = int (*)(const char* name, void* reserved, void** table);
using ReadIntSetting = int (*)(const char* section, const char* key, uint32_t defaultValue);

namespace load_record {
constexpr size_t count = 4, table = 8, dataArea = 16, libraryManager = 48, size = 64;
}
namespace driver_record {
constexpr size_t openValue = 0, link = 8, lastError = 16, channelField = 24, size = 32;
}
namespace engine_link {
constexpr size_t procedures = 8, context = 16, size = 24;
}
namespace open_information {
constexpr size_t link = 8, driverValue = 16, kept24 = 24, kept32 = 32, vlinkValue = 40, size = 48;
}
namespace information_record {
constexpr size_t infoClass = 0, block = 8, blockLength = 16, returned = 20, size = 24;
}
namespace module_info_request {
constexpr size_t buffer = 0, length = 8, size = 16;
}
namespace module_info_record {
constexpr size_t length = 0, byte3 = 3, byte4 = 4, byte5 = 5, name = 6, vendor = 19, byte40 = 40, byte41 = 41,
                 maxDataSize = 48, byte50 = 50, size = 51;
}

// Indices of the module's procedure table.
enum ModuleProcedureIndex : int {
    kLoad = 0,
    kUnload,
    kOpen,
    kClose,
    kInfo,
    kPoll,
    kQueryInformation,
    kSetInformation,
    kModuleProcedureCount
};

// Information classes the host exchanges with the module.
enum InfoClass : uint32_t {
    kClassLastError = 0,
    kClassDisconnect = 6,
    kClassRegisterReceiver = 10,
    kClassChannelNumber = 33,
    kClassBufferLength = 34,
    kClassMouseLeave = 66,
    kClassSessionWindow = 81,
    kClassWriteFunction = 86,
    kClassFinalChannelSetting = 92,
    // The client's settings, each a u32 0 or 1.
    kClassDndEnabled = 114,
    kClassTrackMousePosition = 115,
    kClassIgnoreSimulatedMouse = 116,
};

// Statuses of the engine interface.
enum EngineStatusValue : uint32_t {
    kStatusSuccess = 0,
    kStatusPoll = 21,
    kStatusOpenFailed = 1000,
    kStatusBufferTooSmall = 1004,
    kStatusMissingPointer = 1011,
    kStatusRecordTooShort = 1013,
    kStatusNotOpen = 1046,
};

constexpr size_t kLastErrorBlockSize = 292;

} // namespace host
