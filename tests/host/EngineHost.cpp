/*
 * Loads vdtow.dll, or takes a Load procedure directly, and calls the module's procedures with
 * records laid out by hand and an EngineDouble behind them. load() copies the module's procedure
 * table, so it has to succeed before unload, open, close, info, poll, query or set, which all go
 * through call(). They share one driver record, so whatever the module keeps there lasts from call
 * to call. Separately, a process-wide log collects the calls reported through the exported
 * HostRecordVlinkCall.
 */
#include "host/EngineHost.h"

#include <mutex>
#include <stdexcept>
#include <string>

namespace host {
namespace {

// The mutex guards the list, as reports may arrive on any thread while a test reads or clears it.
struct VlinkLog {
    std::mutex mutex;
    std::vector<VlinkCall> calls;
};

VlinkLog& vlinkLog() {
    // Never destroyed: a double may report its unload while the process exits.
    static VlinkLog* log = new VlinkLog();
    return *log;
}

// Cuts each wide character down to one char, so only ASCII comes through intact; used for error
// text, not for opening files.
std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

constexpr uint32_t kOpenDriverValue = 0x0D0E0F10;
constexpr uint64_t kOpenValue24 = 0x2424242424242424ull;
constexpr uint64_t kOpenValue32 = 0x3232323232323232ull;
constexpr uint64_t kOpenVlinkValue = 0x4040404040404040ull;

} // namespace

// Returns a copy made under the lock, so the caller can walk it while further reports arrive.
std::vector<VlinkCall> vlinkCalls() {
    auto& log = vlinkLog();
    std::lock_guard lock(log.mutex);
    return log.calls;
}

void clearVlinkCalls() {
    auto& log = vlinkLog();
    std::lock_guard lock(log.mutex);
    log.calls.clear();
}

// Stores the bare block pointer without owning it: the block must outlive every call made with
// this record.
InformationRecord::InformationRecord(uint32_t infoClass, void* block, uint32_t blockLength) {
    writeLe<uint32_t>(bytes.data(), information_record::infoClass, infoClass);
    writeLe<void*>(bytes.data(), information_record::block, block);
    writeLe<uint32_t>(bytes.data(), information_record::blockLength, blockLength);
}

EngineHost::EngineHost(HostOptions options) : options_(std::move(options)) {
    const std::wstring& folder = options_.folder;
    // "C:\x" counts as absolute by its colon and "\\server\x" by its leading backslash; "build\x"
    // is taken as below the program's folder.
    const bool absolute = folder.size() > 1 && (folder[1] == L':' || folder[0] == L'\\');
    dllPath_ = (absolute ? folder : exeFolder() + L"\\" + folder) + L"\\vdtow.dll";
    prepareRecords();

    // With this flag Windows looks for the DLL's own dependencies in the DLL's folder instead of
    // the program's. It needs an absolute path, which is why a relative folder was expanded above.
    module_ = LoadLibraryExW(dllPath_.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_)
        throw std::runtime_error("cannot load " + narrow(dllPath_) + ", error " +
                                 std::to_string(GetLastError()));
    loadEntry_ = reinterpret_cast<LoadProcedure>(reinterpret_cast<void*>(GetProcAddress(module_, "Load")));
    if (!loadEntry_) throw std::runtime_error("vdtow.dll exports no Load");
}

EngineHost::EngineHost(LoadProcedure load, HostOptions options) : options_(std::move(options)) {
    if (!load) throw std::invalid_argument("no Load procedure");
    prepareRecords();
    loadEntry_ = load;
}

// The double comes first because the open record takes the address of its link, which lies inside
// the double. Replacing engine_ later would leave that address dangling.
void EngineHost::prepareRecords() {
    engine_ = std::make_unique<EngineDouble>(options_.engine);
    writeLe<void*>(loadRecord_.data(), load_record::libraryManager, libraries().table());
    writeLe<void*>(openInformation_.data(), open_information::link, engine_->link());
    writeLe<uint32_t>(openInformation_.data(), open_information::driverValue, kOpenDriverValue);
    writeLe<uint64_t>(openInformation_.data(), open_information::kept24, kOpenValue24);
    writeLe<uint64_t>(openInformation_.data(), open_information::kept32, kOpenValue32);
    writeLe<uint64_t>(openInformation_.data(), open_information::vlinkValue, kOpenVlinkValue);
}

// Does not call freeLibrary(); a test that needs the module gone has to do so itself.
EngineHost::~EngineHost() = default;

std::wstring EngineHost::exeFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was cut, so the buffer doubles, from
        // 260 to 520 and on. A failure returns 0 and ends as an empty string.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L"\\/"));
}

FARPROC EngineHost::exportOf(const char* name) const {
    return module_ ? GetProcAddress(module_, name) : nullptr;
}

// Clears the entry points along with the handle, so that a later load() or call() throws instead
// of jumping into unmapped code. Returns false when there is no module to free.
bool EngineHost::freeLibrary() {
    if (!module_) return false;
    const bool freed = FreeLibrary(module_) != 0;
    module_ = nullptr;
    loadEntry_ = nullptr;
    procedures_.fill(nullptr);
    return freed;
}

void* EngineHost::procedure(int index) const {
    // at() throws for an index outside the table; a negative one becomes a huge size_t and throws
    // too.
    return procedures_.at(static_cast<size_t>(index));
}

int EngineHost::load() {
    return load(loadRecord_.data());
}

// Takes a caller's own record as well, even null, and passes the module's status back unchanged.
int EngineHost::load(void* record) {
    if (!loadEntry_) throw std::logic_error("the module is not loaded");
    const int status = loadEntry_(record);
    if (record != nullptr && status == 0)
        libraryManagerLoaded_ = readPtr(record, load_record::libraryManager) != nullptr;
    // Only the host's own record updates procedures_; a successful load with another record leaves
    // the earlier table in use.
    if (record == loadRecord_.data() && status == 0) {
        auto* table = static_cast<void**>(readPtr(record, load_record::table));
        // The copy is bounded by this count and by the size of procedures_. Slots beyond the count
        // keep what they held before.
        const uint16_t count = readU16(record, load_record::count);
        if (table)
            for (size_t i = 0; i < procedures_.size() && i < count; ++i)
                procedures_[i] = table[i];
    }
    return status;
}

uint32_t EngineHost::call(int index, void* driverRecord, void* parameter, uint16_t* length) {
    auto entry = reinterpret_cast<ModuleProcedure>(procedure(index));
    if (!entry) throw std::logic_error("module procedure " + std::to_string(index) + " unknown: Load first");
    return entry(driverRecord, parameter, length);
}

uint32_t EngineHost::unload(void* record) {
    uint16_t length = 0;
    // A null record stands for the host's own load record, so the module cannot be handed a null
    // one this way.
    return call(kUnload, driverRecord_.data(), record ? record : loadRecord_.data(), &length);
}

uint32_t EngineHost::open(uint16_t* lengthOut) {
    uint16_t length = 0;
    // Counted before the call and whatever its status, so an open that the module refuses still
    // counts, provided it had both a library manager and a link.
    if (libraryManagerLoaded_ && readPtr(openInformation_.data(), open_information::link) != nullptr)
        ++channelOpens_;
    const uint32_t status = call(kOpen, driverRecord_.data(), openInformation_.data(), &length);
    if (lengthOut) *lengthOut = length;
    return status;
}

uint32_t EngineHost::close() {
    uint16_t length = 0;
    return call(kClose, driverRecord_.data(), nullptr, &length);
}

ModuleInfoResult EngineHost::info(uint16_t bufferLength) {
    ModuleInfoResult result;
    // The filler shows which bytes the module left alone: an untouched byte reads 0xEE, not a zero
    // that could pass for an answer.
    result.buffer.assign(bufferLength, 0xEE);
    std::array<uint8_t, module_info_request::size> request{};
    writeLe<void*>(request.data(), module_info_request::buffer, result.buffer.data());
    writeLe<uint16_t>(request.data(), module_info_request::length, bufferLength);
    result.status = call(kInfo, driverRecord_.data(), request.data(), &result.lengthOut);
    // Read back from the request because the module can change it there, apart from the length it
    // returns through the third argument.
    result.requestLength = readU16(request.data(), module_info_request::length);
    return result;
}

uint32_t EngineHost::poll() {
    uint16_t length = 0;
    return call(kPoll, driverRecord_.data(), nullptr, &length);
}

uint32_t EngineHost::callInformation(int index, InformationRecord& record, uint16_t* lengthOut) {
    // Goes in as the record's size and comes out as whatever the module left in it, which is what
    // lengthOut receives.
    uint16_t length = information_record::size;
    const uint32_t status = call(index, driverRecord_.data(), record.data(), &length);
    if (lengthOut) *lengthOut = length;
    return status;
}

uint32_t EngineHost::query(InformationRecord& record, uint16_t* lengthOut) {
    return callInformation(kQueryInformation, record, lengthOut);
}

uint32_t EngineHost::set(InformationRecord& record, uint16_t* lengthOut) {
    return callInformation(kSetInformation, record, lengthOut);
}

LastErrorResult EngineHost::lastError(uint32_t blockLength) {
    LastErrorResult result;
    result.block.assign(blockLength, 0xEE);
    InformationRecord record(kClassLastError, result.block.data(), blockLength);
    // Preset to all ones, so that a returned length of 0 can be told from a field the module never
    // wrote.
    writeLe<uint32_t>(record.data(), information_record::returned, 0xFFFFFFFFu);
    result.status = query(record);
    result.returned = record.returned();
    return result;
}

uint32_t EngineHost::disconnect() {
    InformationRecord record(kClassDisconnect, nullptr, 0);
    return set(record);
}

uint32_t EngineHost::reloadBufferLength() {
    InformationRecord record(kClassBufferLength, nullptr, 0);
    return set(record);
}

// blockLength is only what the record claims; the real block is always 16 bytes with the handle in
// the first 8. A claim of 4 thus presents a block too short for the handle, while one above 16
// would reach past the array.
uint32_t EngineHost::mouseLeave(HWND window, uint32_t blockLength, bool withBlock) {
    std::array<uint8_t, 16> block{};
    writeLe<uint64_t>(block.data(), 0, reinterpret_cast<uint64_t>(window));
    InformationRecord record(kClassMouseLeave, withBlock ? block.data() : nullptr, blockLength);
    return set(record);
}

// Asks with a buffer of exactly the record's size and throws on any other status than success, so
// a failed query cannot pass filler bytes off as a size.
uint16_t EngineHost::maxDataSize() {
    const ModuleInfoResult result = info(module_info_record::size);
    if (result.status != kStatusSuccess) throw std::runtime_error("module info failed");
    return readU16(result.buffer.data(), module_info_record::maxDataSize);
}

} // namespace host

// Exported with C linkage so that a DLL in this process can look it up by its plain name. The
// thread id logged is the reporting caller's, and a null name is recorded as an empty one.
extern "C" __declspec(dllexport) void HostRecordVlinkCall(const char* name, const void* arg1,
                                                          unsigned long long arg2) {
    try {
        auto& log = host::vlinkLog();
        std::lock_guard lock(log.mutex);
        log.calls.push_back({name ? name : "", arg1, arg2, GetCurrentThreadId()});
    } catch (...) {
        // A report must never throw into the double.
    }
}
