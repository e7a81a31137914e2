#pragma once
// Module-level binding to the client engine: the library-manager tables fetched at open, the
// channel SDK runtime, and the requests that the module makes of the engine.
#include <cstdint>

#include "channel/EngineInterface.h"

namespace engine {

void setLibraryManager(void* table);
void* libraryManager();
void fetchLibraryTables();
// The table fetched for `name` at the last open, or null.
void* libraryTable(const char* name);

// The SDK runtime "vlink.dll", loaded at open and unloaded at close.
void loadVlink(void* tslengTable, uint64_t initArgument);
void unloadVlink();

} // namespace engine

// Calls procedure `index` of the engine linked to `driverRecord` with (engine context, record, length).
uint32_t CallEngineProcedure(void* driverRecord, uint16_t index, void* informationRecord, uint16_t* length);

// Builds a zeroed request of `informationClass` for `block` and sends it through CallEngineProcedure.
uint32_t RequestEngineInformation(void* driverRecord, uint16_t procedure, uint32_t informationClass,
                                  void* block, uint16_t blockLength);
