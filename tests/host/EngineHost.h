#pragma once
// Plays the client engine around the real vdtow.dll: loads it from a chosen folder, calls Load and the
// eight module procedures with the engine's records, and owns the engine double behind the module.
#include <windows.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/EngineDouble.h"
#include "host/EngineRecords.h"
#include "host/LibraryManager.h"
#include "host/VlinkCalls.h"

namespace host {

struct HostOptions {
    // Folder of the DLL: relative to the folder of the running exe, or absolute.
    std::wstring folder = L"vlink_full";
    EngineOptions engine;
};

// A 24-byte InformationRecord built for one request.
struct InformationRecord {
    std::array<uint8_t, information_record::size> bytes{};
    InformationRecord(uint32_t infoClass, void* block, uint32_t blockLength);
    void* data() { return bytes.data(); }
    uint32_t returned() const { return readU32(bytes.data(), information_record::returned); }
};

struct ModuleInfoResult {
    uint32_t status = 0;
    uint16_t lengthOut = 0;     // the procedure's u16 out-parameter
    uint16_t requestLength = 0; // the request's length field afterwards
    Bytes buffer;
};

struct LastErrorResult {
    uint32_t status = 0;
    uint32_t returned = 0; // record offset 20 afterwards
    Bytes block;
};

class EngineHost {
public:
    explicit EngineHost(HostOptions options = {});
    // Plays the engine around the module's objects linked into the test program itself: `load` is their
    // own Load. There is no DLL, so exportOf answers null and the folder of the options is not used.
    explicit EngineHost(LoadProcedure load, HostOptions options = {});
    ~EngineHost();
    EngineHost(const EngineHost&) = delete;
    EngineHost& operator=(const EngineHost&) = delete;

    static std::wstring exeFolder();
    const std::wstring& dllPath() const { return dllPath_; }
    HMODULE module() const { return module_; }
    FARPROC exportOf(const char* name) const;
    // Unloads the DLL; the host keeps its engine threads running.
    bool freeLibrary();

    EngineDouble& engine() { return *engine_; }
    LibraryManager& libraries() { return LibraryManager::instance(); }
    uint8_t* loadRecord() { return loadRecord_.data(); }
    uint8_t* driverRecord() { return driverRecord_.data(); }
    uint8_t* openInformation() { return openInformation_.data(); }
    void* procedure(int index) const; // from the table Load handed out

    // Exported Load with the host's own load record (or any other).
    int load();
    int load(void* record);

    // Raw call of procedure `index`.
    uint32_t call(int index, void* driverRecord, void* parameter, uint16_t* length);

    uint32_t unload(void* record = nullptr);
    uint32_t open(uint16_t* lengthOut = nullptr);
    // Opens that reached the module's channel, whatever the engine answered there: those made after a
    // Load that gave a library manager, with an engine link in the open information. The module turns
    // any other away before it.
    size_t channelOpens() const { return channelOpens_; }
    uint32_t close();
    ModuleInfoResult info(uint16_t bufferLength);
    uint32_t poll();
    uint32_t query(InformationRecord& record, uint16_t* lengthOut = nullptr);
    uint32_t set(InformationRecord& record, uint16_t* lengthOut = nullptr);

    LastErrorResult lastError(uint32_t blockLength);
    uint32_t disconnect();                                                             // class 6
    uint32_t reloadBufferLength();                                                     // class 34
    uint32_t mouseLeave(HWND window, uint32_t blockLength = 8, bool withBlock = true); // class 66
    uint16_t maxDataSize(); // as module info reports it

private:
    void prepareRecords();

    // Query or set information, with the record length the engine passes.
    uint32_t callInformation(int index, InformationRecord& record, uint16_t* lengthOut);

    HostOptions options_;
    std::wstring dllPath_;
    HMODULE module_ = nullptr;
    LoadProcedure loadEntry_ = nullptr;
    std::array<void*, kModuleProcedureCount> procedures_{};
    std::array<uint8_t, load_record::size> loadRecord_{};
    std::array<uint8_t, driver_record::size> driverRecord_{};
    std::array<uint8_t, open_information::size> openInformation_{};
    std::unique_ptr<EngineDouble> engine_;
    bool libraryManagerLoaded_ = false;
    size_t channelOpens_ = 0;
};

} // namespace host
