/*
 * The engine takes the procedure table from Load and enters through it; the bodies run inside
 * guardEngineCall with StatusOpenFailed as an argument. Beyond loading and unloading, a table
 * entry does its own checks and setup, then passes the call to a ChannelDriver function, which
 * forwards it to the channel. Opening does the most: it needs the library manager stored by Load,
 * fetches the library tables, resets the driver record and connects channel, dispatcher and
 * protocol before the channel opens. Closing and unloading release the registered streams again.
 */
#include "channel/ModuleEntry.h"

#include <cstring>
#include <exception>

#include "channel/DNDCommandDispatcher.h"
#include "channel/DNDVirtualChannel.h"
#include "channel/EngineBinding.h"
#include "channel/EngineBoundary.h"
#include "channel/EngineInterface.h"
#include "channel/Factories.h"
#include "client/DndClient.h"
#include "client/data/RegisteredStreams.h"
#include "diagnostics/Trace.h"

using namespace engine;

namespace {

// Load announces this number to the engine, and it also sizes the table. One initializer too many
// fails to compile, but one too few would leave a null entry that is still announced.
constexpr uint16_t ProcedureCount = 8;
// Load hands this address to the engine, so the storage has to be static and outlive the call.
alignas(16) uint8_t moduleDataArea[256] = {};
uint64_t openKept1 = 0;
uint64_t openKept2 = 0;
uint64_t openVlinkArgument = 0;

// The position is the contract: the engine gets just this address and a count, so moving an entry
// changes which function a given index reaches. Load itself sits at index 0.
void* const procedureTable[ProcedureCount] = {
    reinterpret_cast<void*>(&Load),
    reinterpret_cast<void*>(&ModuleUnload),
    reinterpret_cast<void*>(&ModuleOpen),
    reinterpret_cast<void*>(&ModuleClose),
    reinterpret_cast<void*>(&ModuleInfo),
    reinterpret_cast<void*>(&ModulePoll),
    reinterpret_cast<void*>(&ModuleQueryInformation),
    reinterpret_cast<void*>(&ModuleSetInformation),
};

} // namespace

// Fills three fields of the record and reads a fourth, the library manager, out of it. It has to
// run before ModuleOpen, which returns StatusMissingPointer while that manager is null.
extern "C" uint32_t Load(void* loadRecord) {
    return guardEngineCall("Load", StatusOpenFailed, [&]() -> uint32_t {
        if (loadRecord == nullptr) return StatusMissingPointer;
        store<uint16_t>(loadRecord, LoadRecord::ProcedureCount, ProcedureCount);
        store<const void*>(loadRecord, LoadRecord::ProcedureTable, procedureTable);
        store<void*>(loadRecord, LoadRecord::ModuleData, moduleDataArea);
        setLibraryManager(load<void*>(loadRecord, LoadRecord::LibraryManager));
        return StatusSuccess;
    });
}

// Clears the three fields that Load filled, so the record no longer points into this module. The
// driver record and the length are not used.
uint32_t ModuleUnload(void*, void* loadRecord, uint16_t*) {
    return guardEngineCall("ModuleUnload", StatusOpenFailed, [&]() -> uint32_t {
        if (loadRecord == nullptr) return StatusMissingPointer;
        store<uint16_t>(loadRecord, LoadRecord::ProcedureCount, 0);
        store<void*>(loadRecord, LoadRecord::ProcedureTable, nullptr);
        store<void*>(loadRecord, LoadRecord::ModuleData, nullptr);
        // The engine is about to unload the module: its statistics thread must not outlive the code. An
        // unload without an open has no channel, and must not make one (and its thread) just to stop it.
        if (DNDVirtualChannel* channel = Singleton<DNDVirtualChannel>::InstanceIfCreated())
            channel->StopStatistics(channel::statisticsStopTimeoutMs);
        // ModuleClose releases the streams too, so after a normal close this is a second call and
        // the release has to tolerate that.
        releaseRegisteredStreams();
        return StatusSuccess;
    });
}

// The pointer checks all come before the first side effect, so a call refused with
// StatusMissingPointer has changed neither the driver record nor the module's state.
uint32_t ModuleOpen(void* driverRecord, void* openInformation, uint16_t* length) {
    return guardEngineCall("ModuleOpen", StatusOpenFailed, [&]() -> uint32_t {
        if (driverRecord == nullptr || openInformation == nullptr) return StatusMissingPointer;
        if (libraryManager() == nullptr) return StatusMissingPointer;
        void* link = load<void*>(openInformation, OpenInformation::EngineLink);
        if (link == nullptr) return StatusMissingPointer;
        // The tables have to be fetched before TSLENG is looked up among them for loadVlink.
        fetchLibraryTables();
        openKept1 = load<uint64_t>(openInformation, OpenInformation::Kept1);
        openKept2 = load<uint64_t>(openInformation, OpenInformation::Kept2);
        openVlinkArgument = load<uint64_t>(openInformation, OpenInformation::VlinkArg);
        loadVlink(libraryTable("TSLENG"), openVlinkArgument);
        acceptRegisteredStreams();
        // This wipes the whole record, so the link has to be stored after it, and before
        // ChannelDriverOpen receives the record.
        std::memset(driverRecord, 0, DriverRecord::Size);
        store<void*>(driverRecord, DriverRecord::EngineLink, link);
        uint32_t status = ChannelDriverOpen(driverRecord, openInformation, length);
        // Written after the channel has opened and whatever its status, so a failed open leaves
        // the value in the record as well.
        store<uint32_t>(driverRecord, DriverRecord::OpenValue,
                        load<uint32_t>(openInformation, OpenInformation::Value));
        return status;
    });
}

// The channel closes first, while the streams and the vlink are still there. A failing status from
// it does not skip the two releases; it is kept and returned after them.
uint32_t ModuleClose(void* driverRecord, void* parameter, uint16_t* length) {
    return guardEngineCall("ModuleClose", StatusOpenFailed, [&]() -> uint32_t {
        uint32_t status = ChannelDriverClose(driverRecord, parameter, length);
        // The session is gone: its remote streams with it.
        releaseRegisteredStreams();
        unloadVlink();
        return status;
    });
}

uint32_t ModuleInfo(void* driverRecord, void* infoRequest, uint16_t* length) {
    return guardEngineCall("ModuleInfo", StatusOpenFailed,
                           [&] { return ChannelDriverInfo(driverRecord, infoRequest, length); });
}

uint32_t ModulePoll(void* driverRecord, void* parameter, uint16_t* length) {
    return guardEngineCall("ModulePoll", StatusOpenFailed,
                           [&] { return ChannelDriverPoll(driverRecord, parameter, length); });
}

uint32_t ModuleQueryInformation(void* driverRecord, void* informationRecord, uint16_t* length) {
    return guardEngineCall("ModuleQueryInformation", StatusOpenFailed, [&]() -> uint32_t {
        if (informationRecord == nullptr) return StatusMissingPointer;
        // Only the last-error class is answered here. Every other class goes on to the channel
        // before the block, its length or the driver record has been looked at.
        if (load<uint32_t>(informationRecord, InformationRecord::Class) != LastErrorClass) {
            return ChannelDriverQueryInformation(driverRecord, informationRecord, length);
        }
        // The length is tested before the block pointer, so a short length gives
        // StatusBufferTooSmall even when the block is null.
        if (load<uint32_t>(informationRecord, InformationRecord::BlockLength) < LastErrorBlockLength) {
            return StatusBufferTooSmall;
        }
        void* block = load<void*>(informationRecord, InformationRecord::Block);
        if (driverRecord == nullptr || block == nullptr) return StatusMissingPointer;
        uint32_t status = ChannelDriverGetLastError(driverRecord, block);
        // Reports the fixed block length rather than the size the caller offered, and does so
        // whatever status LastError gave.
        store<uint32_t>(informationRecord, InformationRecord::BytesReturned, LastErrorBlockLength);
        return status;
    });
}

uint32_t ModuleSetInformation(void* driverRecord, void* informationRecord, uint16_t* length) {
    return guardEngineCall("ModuleSetInformation", StatusOpenFailed, [&] {
        return ChannelDriverSetInformation(driverRecord, informationRecord, length);
    });
}

// Builds the receiving path, channel to dispatcher to protocol, before the channel opens, so the
// listeners are in place when data can arrive. A standard exception during this wiring is traced
// and becomes StatusOpenFailed. The Open call stands outside the try block, so an exception from
// it travels up to the guard in ModuleOpen.
uint32_t ChannelDriverOpen(void* driverRecord, void* openInformation, uint16_t* length) {
    IDNDVirtualChannel* channel = nullptr;
    try {
        channel = DNDVirtualChannelFactory::GetInstance()->create();
        DNDCommandDispatcher* dispatcher = DNDCommandDispatcherFactory::GetInstance()->create();
        IDNDProtocol* protocol = DNDProtocolFactory::GetInstance()->create();
        channel->AddListener(dispatcher);
        dispatcher->AddListener(protocol);
        protocol->OnConnect();
        protocol->AddConnectedCallback(&onProtocolConnected);
    } catch (const std::exception& e) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::ModuleEntry, 10, traceMessage_s, e.what());
        return StatusOpenFailed;
    }
    return channel->Open(driverRecord, openInformation, length);
}

// Like the five forwarders after it, this adds no check: null arguments reach the channel as they
// came.
uint32_t ChannelDriverClose(void* driverRecord, void* parameter, uint16_t* length) {
    return theChannel()->Close(driverRecord, parameter, length);
}

uint32_t ChannelDriverInfo(void* driverRecord, void* infoRequest, uint16_t* length) {
    return theChannel()->Info(driverRecord, infoRequest, length);
}

uint32_t ChannelDriverPoll(void* driverRecord, void* parameter, uint16_t* length) {
    return theChannel()->Poll(driverRecord, parameter, length);
}

uint32_t ChannelDriverQueryInformation(void* driverRecord, void* informationRecord, uint16_t* length) {
    return theChannel()->QueryInformation(driverRecord, informationRecord, length);
}

uint32_t ChannelDriverSetInformation(void* driverRecord, void* informationRecord, uint16_t* length) {
    return theChannel()->SetInformation(driverRecord, informationRecord, length);
}

uint32_t ChannelDriverGetLastError(void* driverRecord, void* block) {
    return theChannel()->LastError(driverRecord, block);
}

// ChannelDriverOpen only registers this function. The window is therefore queried when the
// protocol reports the connection, not at open time, and a value of 0 would reach initialize as a
// null HWND.
void onProtocolConnected() {
    DndClient* client = DndClient::GetInstance();
    uint64_t window = QuerySessionWindow();
    client->initialize(reinterpret_cast<HWND>(window));
}
