/*
 * Holds the module's links to the client: the library tables handed out by the library manager,
 * the loaded vlink.dll, and the path by which requests reach the engine. setLibraryManager must
 * run before fetchLibraryTables, and libraryTable only looks up what that fetch stored.
 * RequestEngineInformation wraps a block in an information record and passes it to
 * CallEngineProcedure, which finds the procedure through the driver record. The tables, the module
 * handle and its entry points are plain globals without a lock, so callers must not change them
 * from several threads at once.
 */
#include "channel/EngineBinding.h"

#include <windows.h>

#include <array>
#include <cstring>
#include <string>

#include "channel/ModuleInstance.h"

namespace engine {
namespace {

// A name's position is also its index in libraryTables. The stated count must equal the number of
// names: a larger one would leave null entries, which strcmp in libraryTable cannot take.
constexpr std::array<const char*, 17> LibraryManagerModules = {
    "TSLMEM", "TSLMODULE", "TSLCLIB",       "TSLMOUSE", "TSLTMR",  "TSLLOG",   "TSLMEMINI", "TSLKBD", "TSLOS",
    "TSLWND", "TSLENG",    "QW.LIB.SUBLST", "TSLFILE",  "TSLPATH", "TSLGRAPH", "TSLSCA",    "TSLMMA",
};

void* libraryManagerTable = nullptr;
std::array<void*, LibraryManagerModules.size()> libraryTables{};

HMODULE vlinkModule = nullptr;
using InitVlinkFn = int (*)(void* tslengTable, uint64_t argument);
using DeinitVlinkFn = int (*)();
// Both entry points are null while no library is loaded or when it lacks the export, so each is
// tested before it is called.
InitVlinkFn initVlink = nullptr;
DeinitVlinkFn deinitVlink = nullptr;

// The SDK runtime ships beside this module. Neither it nor its own dependencies are looked up in the
// current folder or on PATH: a vlink.dll planted there is never loaded. Only when no copy lies beside
// the module is the system folder asked.
HMODULE loadVlinkLibrary() {
    std::wstring folder = moduleDirectory();
    if (!folder.empty()) {
        const std::wstring path = folder + L"vlink.dll";
        // The presence of the file decides, not the success of the load: a copy beside the module
        // that fails to load gives null, and the system folder is not tried.
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            // Searching the library's own folder for its dependencies requires a full path here,
            // which moduleDirectory supplies.
            return LoadLibraryExW(path.c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
        }
    }
    return LoadLibraryExW(L"vlink.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

} // namespace

void setLibraryManager(void* table) {
    libraryManagerTable = table;
}
void* libraryManager() {
    return libraryManagerTable;
}

// Without a manager or its lookup function the tables from an earlier fetch stay in place.
void fetchLibraryTables() {
    if (libraryManagerTable == nullptr) return;
    auto getTable = tableEntry<LibraryManagerGetTable>(libraryManagerTable, LibraryManagerGetTableIndex);
    if (getTable == nullptr) return;
    for (std::size_t i = 0; i < LibraryManagerModules.size(); ++i) {
        getTable(LibraryManagerModules[i], nullptr, &libraryTables[i]);
    }
}

// Compares text, not addresses, so callers may pass their own literal; the name must not be null.
// An unknown name and a known one whose table was not fetched both give null.
void* libraryTable(const char* name) {
    for (std::size_t i = 0; i < LibraryManagerModules.size(); ++i) {
        if (std::strcmp(LibraryManagerModules[i], name) == 0) return libraryTables[i];
    }
    return nullptr;
}

void loadVlink(void* tslengTable, uint64_t initArgument) {
    // The new load comes before the old handle is freed. If both are the same library, its count
    // goes from 1 to 2 and back to 1 and never reaches 0, which would unmap it in between.
    HMODULE previous = vlinkModule;
    vlinkModule = loadVlinkLibrary();
    // An open that follows an open without a close keeps one reference, not two.
    if (previous != nullptr) FreeLibrary(previous);
    // The old addresses may point into a library that has just been unmapped, so they are dropped
    // even when the new load failed.
    initVlink = nullptr;
    deinitVlink = nullptr;
    if (vlinkModule != nullptr) {
        initVlink =
            reinterpret_cast<InitVlinkFn>(reinterpret_cast<void*>(GetProcAddress(vlinkModule, "InitVlink")));
        deinitVlink = reinterpret_cast<DeinitVlinkFn>(
            reinterpret_cast<void*>(GetProcAddress(vlinkModule, "DeinitVlink")));
    }
    if (initVlink != nullptr) initVlink(tslengTable, initArgument);
}

// DeinitVlink must run before FreeLibrary, after which its code may be gone. Clearing the handle
// and both addresses makes a second call do nothing.
void unloadVlink() {
    if (deinitVlink != nullptr) deinitVlink();
    if (vlinkModule != nullptr) {
        FreeLibrary(vlinkModule);
        vlinkModule = nullptr;
        initVlink = nullptr;
        deinitVlink = nullptr;
    }
}

} // namespace engine

// Follows driver record, engine link and procedure table, and a null at any step gives
// StatusMissingPointer without a call. Entry 6 is read 6 pointer sizes into the table; the index
// is not compared with a table size, so the caller must pass one that exists.
uint32_t CallEngineProcedure(void* driverRecord, uint16_t index, void* informationRecord, uint16_t* length) {
    if (driverRecord == nullptr) return engine::StatusMissingPointer;
    void* link = engine::load<void*>(driverRecord, engine::DriverRecord::EngineLink);
    if (link == nullptr) return engine::StatusMissingPointer;
    void* table = engine::load<void*>(link, engine::EngineLink::ProcedureTable);
    if (table == nullptr) return engine::StatusMissingPointer;
    auto procedure = engine::tableEntry<engine::EngineProcedure>(table, index);
    if (procedure == nullptr) return engine::StatusMissingPointer;
    return procedure(engine::load<uint64_t>(link, engine::EngineLink::Context), informationRecord, length);
}

uint32_t RequestEngineInformation(void* driverRecord, uint16_t procedure, uint32_t informationClass,
                                  void* block, uint16_t blockLength) {
    // The record lives only for this call, while the block belongs to the caller, who reads the
    // engine's answers from it afterwards.
    uint8_t record[engine::InformationRecord::Size] = {};
    engine::store<uint32_t>(record, engine::InformationRecord::Class, informationClass);
    engine::store<void*>(record, engine::InformationRecord::Block, block);
    // Only the low two bytes of a four-byte field are stored; the zeroed record supplies the rest,
    // so 80 also reads as 80 at full width.
    engine::store<uint16_t>(record, engine::InformationRecord::BlockLength, blockLength);
    uint16_t recordLength = engine::InformationRecord::Size;
    return CallEngineProcedure(driverRecord, procedure, record, &recordLength);
}
