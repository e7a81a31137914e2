/*
 * Calls pass through two layers: the Module functions are table entries that guard the call, and
 * the ChannelDriver functions hand it to the channel. Load comes first, since ModuleOpen refuses
 * to work without the library manager it stores.
 */
#pragma once
// Where the client engine enters the module: Load and the eight-entry procedure table.
#include <cstdint>

// C linkage keeps the name unmangled, so it can be looked up by name.
extern "C" uint32_t Load(void* loadRecord);

// The load record is the second parameter here, not the first as in Load.
uint32_t ModuleUnload(void* driverRecord, void* loadRecord, uint16_t* length);
uint32_t ModuleOpen(void* driverRecord, void* openInformation, uint16_t* length);
uint32_t ModuleClose(void* driverRecord, void* parameter, uint16_t* length);
uint32_t ModuleInfo(void* driverRecord, void* infoRequest, uint16_t* length);
uint32_t ModulePoll(void* driverRecord, void* parameter, uint16_t* length);
uint32_t ModuleQueryInformation(void* driverRecord, void* informationRecord, uint16_t* length);
uint32_t ModuleSetInformation(void* driverRecord, void* informationRecord, uint16_t* length);

uint32_t ChannelDriverOpen(void* driverRecord, void* openInformation, uint16_t* length);
uint32_t ChannelDriverClose(void* driverRecord, void* parameter, uint16_t* length);
uint32_t ChannelDriverInfo(void* driverRecord, void* infoRequest, uint16_t* length);
uint32_t ChannelDriverPoll(void* driverRecord, void* parameter, uint16_t* length);
uint32_t ChannelDriverQueryInformation(void* driverRecord, void* informationRecord, uint16_t* length);
uint32_t ChannelDriverSetInformation(void* driverRecord, void* informationRecord, uint16_t* length);
// Takes no length: ModuleQueryInformation has already checked that the block is large enough.
uint32_t ChannelDriverGetLastError(void* driverRecord, void* block);

// Run by the protocol once the handshake has completed: starts the drag-and-drop client.
void onProtocolConnected();
