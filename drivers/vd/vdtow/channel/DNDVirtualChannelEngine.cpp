// The engine-facing operations of the channel: open with its four engine requests, close, module
// information, poll, and the information classes.
#include <windows.h>

#include <cstring>

#include "channel/DNDVirtualChannel.h"
#include "channel/EngineBinding.h"
#include "channel/Factories.h"
#include "client/data/RegisteredStreams.h"
#include "diagnostics/Trace.h"
#include "protocol/DndApi.h"

using namespace engine;

namespace {
// Info writes its last field at offset 50, so 51 bytes is the exact extent; a field added beyond
// that needs a larger value here.
constexpr uint16_t InfoRecordLength = 51;
// Open hands the engine the address of this array, not a copy, so it has static storage and
// outlives the call.
constexpr char ChannelName[] = "TSLDND";
} // namespace

// Works from the driver record that Open saved, because its callers have none to pass. With a null
// saved record, CallEngineProcedure returns StatusMissingPointer before the engine is reached, and
// the result is 0.
uint64_t QuerySessionWindow() {
    uint8_t block[40] = {};
    uint32_t status = RequestEngineInformation(channel::savedDriverRecord.load(), EngineQueryInformation,
                                               SessionWindow, block, 40);
    if (status != StatusSuccess) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::EngineInterface, 10, traceMessage_u, status);
        return 0;
    }
    // The window value is the first eight bytes of the block. The block starts zeroed, so a
    // success that fills in nothing also reads as 0.
    return load<uint64_t>(block, 0);
}

// Makes four engine requests whose order matters, since later blocks carry earlier answers: the
// channel number from the first goes into the second, and the write context from the second goes
// into the fourth. The first failure ends the open with the engine's own status, and maxDataSize
// is set only after all four have succeeded.
uint32_t DNDVirtualChannel::Open(void* driverRecord, void*, uint16_t* length) {
    if (driverRecord == nullptr) return StatusMissingPointer;
    // Only the pointer is kept, so the record must stay valid for as long as QuerySessionWindow
    // may be called.
    channel::savedDriverRecord = driverRecord;
    store<uint64_t>(driverRecord, DriverRecord::Reserved, 0);
    if (length != nullptr) *length = OpenInformation::Length;
    StartStatistics();

    // Each step's failure is traced under its own message number and its status returned as it is.
    uint32_t status = StatusSuccess;
    // The lambda assigns the outer status, so when it yields false the caller's "return status"
    // passes on exactly what the engine answered.
    auto request = [&](uint16_t procedure, uint32_t informationClass, uint8_t* block, uint16_t blockLength,
                       uint16_t failureMessage) {
        status = RequestEngineInformation(driverRecord, procedure, informationClass, block, blockLength);
        if (status != StatusSuccess) {
            DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::EngineInterface, failureMessage,
                      traceMessage_u, status);
        }
        return status == StatusSuccess;
    };

    uint8_t nameBlock[16] = {};
    // The block works in both directions: the name's address goes in at offset 0 and the channel
    // number is read back from offset 8.
    store<const char*>(nameBlock, 0, ChannelName);
    if (!request(EngineQueryInformation, ChannelNumberByName, nameBlock, sizeof nameBlock, 11)) return status;
    channel::channelNumber = load<uint16_t>(nameBlock, 8);

    // Number, driver record and callback address go in at offsets 0, 8 and 16. The engine's
    // answers are read from the same block, the write context at 24 and a size at 64; the size is
    // needed only at the end of Open, so the block must live until then.
    uint8_t receiveBlock[80] = {};
    store<uint16_t>(receiveBlock, 0, channel::channelNumber.load());
    store<void*>(receiveBlock, 8, driverRecord);
    store<DataArrivalCallbackFn>(receiveBlock, 16, &DataArrivalCallback);
    if (!request(EngineSetInformation, RegisterReceiveCallback, receiveBlock, sizeof receiveBlock, 12))
        return status;
    channel::writeContext = load<uint64_t>(receiveBlock, 24);

    uint8_t writeBlock[40] = {};
    if (!request(EngineQueryInformation, WriteFunction, writeBlock, sizeof writeBlock, 13)) return status;
    auto write = load<EngineWriteFunction>(writeBlock, 8);
    // A null address would be called on the first send; keep refusing sends instead.
    channel::writeFunction = write != nullptr ? write : &DefaultWrite;

    uint8_t settingBlock[16] = {};
    // This request names the channel by the write context from the receive registration, not by
    // the channel number, so it cannot move ahead of that step.
    store<uint64_t>(settingBlock, 0, channel::writeContext.load());
    store<uint32_t>(settingBlock, 8, 1);
    store<uint16_t>(settingBlock, 12, 1);
    if (!request(EngineSetInformation, ChannelSetting, settingBlock, sizeof settingBlock, 14)) return status;

    // The limit is one less than the size the engine reported: 2048 at offset 64 gives 2047. The
    // cast is needed because the subtraction is done in int.
    channel::maxDataSize = static_cast<uint16_t>(load<uint16_t>(receiveBlock, 64) - 1);
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::EngineInterface, 15, traceMessage_uu,
              channel::channelNumber.load(), channel::maxDataSize.load());
    return StatusSuccess;
}

// Uses none of its arguments, so null ones are accepted. The saved engine values and the
// statistics thread are left as they are; the thread is ended by StopStatistics at unload.
uint32_t DNDVirtualChannel::Close(void*, void*, uint16_t*) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::EngineInterface, 16, traceMessage_u,
              channel::channelNumber.load());
    theProtocol()->OnDisconnect();
    return StatusSuccess;
}

// Lets the caller learn the size first: a request with length 0 gets 51 written back and
// StatusBufferTooSmall, and a second request with a 51-byte buffer gets the record.
uint32_t DNDVirtualChannel::Info(void*, void* infoRequest, uint16_t* length) {
    if (infoRequest == nullptr) return StatusMissingPointer;
    // Two lengths are reported: 16 through the procedure's own argument, and the 51 of the
    // information record inside the request.
    if (length != nullptr) *length = 16;
    // The caller's length must be read before the next line overwrites the same field with the
    // required one.
    uint16_t bufferLength = load<uint16_t>(infoRequest, ModuleInfoRequest::Length);
    store<uint16_t>(infoRequest, ModuleInfoRequest::Length, InfoRecordLength);
    if (bufferLength < InfoRecordLength) return StatusBufferTooSmall;
    // The buffer is looked at only after the length check, so a pure size query may carry a null
    // buffer and still gets StatusBufferTooSmall.
    auto* buffer = load<uint8_t*>(infoRequest, ModuleInfoRequest::Buffer);
    if (buffer == nullptr) return StatusMissingPointer;
    // Only the offsets stored below change; those between them, such as 2 and 42 to 47, keep what
    // the caller's buffer held.
    store<uint16_t>(buffer, 0, InfoRecordLength);
    buffer[3] = 3;
    buffer[4] = 1;
    buffer[5] = 1;
    // sizeof counts the terminating zero, so this fills 10 bytes, offsets 6 to 15, and the next
    // copy fills 4 bytes, offsets 19 to 22. A longer name must still end before the field at 19.
    std::memcpy(buffer + 6, "vdTOW.dll", sizeof "vdTOW.dll");
    std::memcpy(buffer + 19, "YRA", sizeof "YRA");
    buffer[40] = 0;
    buffer[41] = 0;
    store<uint16_t>(buffer, 48, channel::maxDataSize.load());
    buffer[50] = 0;
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::EngineInterface, 18, traceMessage_uu,
              channel::channelNumber.load(), channel::maxDataSize.load());
    return StatusSuccess;
}

// Does no work besides the trace and answers StatusPoll, not StatusSuccess, on each call.
uint32_t DNDVirtualChannel::Poll(void*, void*, uint16_t*) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::EngineInterface, 17, traceMessage_u,
              channel::channelNumber.load());
    return StatusPoll;
}

// The record is neither read nor filled, so a query of any class, even with a null record,
// succeeds and reports 24 bytes.
uint32_t DNDVirtualChannel::QueryInformation(void*, void*, uint16_t* length) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::EngineInterface, 19, traceMessage_u,
              channel::channelNumber.load());
    if (length != nullptr) *length = InformationRecord::Size;
    return StatusSuccess;
}

// Acts on three classes and answers StatusSuccess for the others without touching anything, so a
// class the module does not know is no error to the engine.
uint32_t DNDVirtualChannel::SetInformation(void*, void* informationRecord, uint16_t*) {
    if (informationRecord == nullptr) return StatusMissingPointer;
    uint32_t informationClass = load<uint32_t>(informationRecord, InformationRecord::Class);
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::EngineInterface, 20, traceMessage_uu,
              channel::channelNumber.load(), informationClass);
    switch (informationClass) {
    case Disconnect:
        theProtocol()->OnDisconnect();
        // The session is gone, as at close: its remote streams with it, and the server's local ones.
        releaseRegisteredStreams();
        return StatusSuccess;
    case BufferLengthChanged: {
        // The table is the one stored by the last fetchLibraryTables, and null when none was
        // stored.
        void* memIni = libraryTable("TSLMEMINI");
        auto getInt = memIni != nullptr ? tableEntry<MemIniGetInt>(memIni, MemIniGetIntIndex) : nullptr;
        // Without the settings table, or with a setting too small to hold anything, the size stays.
        if (getInt == nullptr) return StatusSuccess;
        int value = getInt("YRA 3.0", "BufferLength2", channel::maxDataSize.load());
        // The range keeps the subtraction below from going negative and the cast from cutting bits
        // off: 1000 gives 996, and the largest accepted value, 65535, gives 65531.
        if (value < 4 || value > 0xFFFF) return StatusSuccess;
        channel::maxDataSize = static_cast<uint16_t>(value - 4);
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::EngineInterface, 22, traceMessage_u,
                  channel::maxDataSize.load());
        return StatusSuccess;
    }
    case MouseLeave: {
        // The length is tested before the block is read, because the window value takes eight
        // bytes; a length of 7 is refused with StatusRecordTooShort.
        if (load<uint32_t>(informationRecord, InformationRecord::BlockLength) < 8)
            return StatusRecordTooShort;
        void* block = load<void*>(informationRecord, InformationRecord::Block);
        if (block == nullptr) return StatusMissingPointer;
        uint64_t window = load<uint64_t>(block, 0);
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::EngineInterface, 21, traceMessage_q, window);
        DND_DispatchMouseLeaveEvent(reinterpret_cast<HWND>(window), 0);
        return StatusSuccess;
    }
    default:
        return StatusSuccess;
    }
}

// Copies the code out of the driver record without clearing it, so a repeated call reports the
// same code until the record changes.
uint32_t DNDVirtualChannel::LastError(void* driverRecord, void* block) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::EngineInterface, 23, traceMessage_u,
              channel::channelNumber.load());
    if (driverRecord == nullptr || block == nullptr) return StatusMissingPointer;
    store<uint32_t>(block, 0, load<uint32_t>(driverRecord, DriverRecord::LastError));
    // Together with the four-byte code this makes five bytes written, so the block must hold at
    // least that many.
    static_cast<uint8_t*>(block)[4] = 0;
    return StatusSuccess;
}
