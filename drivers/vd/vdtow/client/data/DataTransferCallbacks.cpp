#include "client/data/DataTransferCallbacks.h"

#include <windows.h>

#include <objbase.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <vector>

#include "client/ClientExceptions.h"
#include "client/ConfigClient.h"
#include "client/DataFormats.h"
#include "client/DndClient.h"
#include "client/data/DataObjectReaderBase.h"
#include "client/data/ReaderStreams.h"
#include "client/data/XfrApi.h"
#include "client/data/records/OpenStreamRequest.h"
#include "diagnostics/Mutex.h"
#include "diagnostics/Trace.h"

namespace DataTransferBridge {
namespace {

// Cleared by the first registration: the callbacks are registered once per process.
std::atomic<bool> registrationPending{true};

template <class... Values> void traceDetail(uint16_t number, const Values&... values) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataTransferBridge, number, traceMessageValues,
              values...);
}
template <class... Values> void traceError(uint16_t number, const Values&... values) {
    DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::DataTransferBridge, number, traceMessageValues,
              values...);
}

// The HRESULT of a request that failed with the exception in flight: a DataTransferException hands on
// its own, anything else gives E_FAIL. Traced under `first` (a DataTransferException) and the next two
// numbers (another standard exception, anything else); 0 for a callback that has no such lines.
HRESULT failedWith(std::exception_ptr failure, const char* name, uint16_t first) {
    try {
        std::rethrow_exception(failure);
    } catch (const DataTransferException& e) {
        if (first != 0) traceError(first, name, e.what());
        return e.hr;
    } catch (const std::exception& e) {
        if (first != 0) traceError(static_cast<uint16_t>(first + 1), name, e.what());
    } catch (...) {
        if (first != 0) traceError(static_cast<uint16_t>(first + 2), name);
    }
    return E_FAIL;
}

} // namespace

void initialize() {
    traceDetail(28, "initialize");
    if (!registrationPending.exchange(false)) return;
    XFR_AddOpenStreamCallback(XfrClientId, nullptr, &OnCreateStream);
    XFR_AddCloseStreamCallback(XfrClientId, nullptr, &OnReleaseStream);
    XFR_AddStatCallback(XfrClientId, nullptr, &OnStreamStat);
    XFR_AddSeekCallback(XfrClientId, nullptr, &OnStreamSeek);
    XFR_AddReadCallback(XfrClientId, nullptr, &OnStreamRead);
    XFR_AddGetDataCallback(XfrClientId, nullptr, &OnDndGetXfrData);
}

void OnDndGetXfrData(void*, uint32_t requestId, uint64_t key, uint32_t dataFormat, uint32_t reserved,
                     int32_t lindex, uint32_t tymed) noexcept {
    constexpr const char* name = "OnDndGetXfrData";
    traceDetail(10, name, requestId, key, dataFormat, reserved, lindex, tymed);
    // Declared first so that it is dropped last, after the reply: the descriptor in the reply is the
    // reader's own.
    std::shared_ptr<DataObjectReaderBase> reader;
    bool answered = false;
    try {
        ConfigClient* config = ConfigClient::GetInstance();
        if (!config->formatsNegotiated() || !config->isDataFormatSupported(dataFormat)) {
            answered = true;
            XFR_GetDataReply(requestId, key, DV_E_FORMATETC, TYMED_HGLOBAL, 0, 0);
            return;
        }
        reader = DnD::queryDataObjectReader(key);
        if (!reader) throw DndException("reader not found", 231, E_FAIL);
        const DataRequest request{dataFormat, 0, lindex, tymed};
        DataResult result{tymed, 0, 0};
        const HRESULT hr = reader->GetData(&request, &result);
        answered = true;
        if (dataFormat == DataFormatFileContents && tymed == TYMED_ISTREAM) {
            XFR_OpenStreamReply(requestId, hr, result.data);
        } else {
            XFR_GetDataReply(requestId, key, hr, result.tymed, result.data, result.size);
        }
    } catch (...) {
        const HRESULT hr = failedWith(std::current_exception(), name, 12);
        if (!answered) XFR_GetDataReply(requestId, key, hr, TYMED_HGLOBAL, 0, 0);
    }
    traceDetail(11, name);
}

void OnCreateStream(void*, uint32_t requestId, const void* request, uint8_t length) noexcept {
    constexpr const char* name = "OnCreateStream";
    bool answered = false;
    try {
        const auto* bytes = static_cast<const uint8_t*>(request);
        if (bytes == nullptr || length < OpenStreamRequestSize) {
            traceDetail(15, name, requestId, static_cast<uint32_t>(length), uint64_t{0}, 0u, uint64_t{0});
            answered = true;
            XFR_OpenStreamReply(requestId, E_INVALIDARG, 0);
        } else {
            const OpenStreamRequest record = decodeOpenStreamRequest(bytes);
            traceDetail(15, name, requestId, static_cast<uint32_t>(length), record.object, record.index,
                        record.key);
            uint64_t stream = 0;
            const HRESULT hr = onCreateStream(record.object, record.index, &stream);
            answered = true;
            XFR_OpenStreamReply(requestId, hr, stream);
        }
    } catch (...) {
        const HRESULT hr = failedWith(std::current_exception(), name, 17);
        if (!answered) XFR_OpenStreamReply(requestId, hr, 0);
    }
    traceDetail(16, name);
}

void OnReleaseStream(void*, uint32_t requestId, uint64_t stream) noexcept {
    traceDetail(20, "OnReleaseStream", requestId, stream);
    try {
        onReleaseStream(stream);
    } catch (...) {
        failedWith(std::current_exception(), "OnReleaseStream", 0);
    }
    XFR_CloseStreamReply(requestId, stream);
    traceDetail(21, "OnReleaseStream");
}

namespace {

// Read buffers kept for the next reads: a new block per read costs the fresh pages of a large allocation
// every time, several times the read itself. A few are kept, one per read in flight; no thread owns one,
// since the driver's threads may come and go.
class ReadBuffers {
public:
    // Room for every block kept, so that giving one back never allocates.
    ReadBuffers() { kept.reserve(MaxKept); }
    // A block of at least `bytes`, or null when none can be had.
    void* take(uint32_t bytes) {
        {
            const std::lock_guard lock(mutex);
            for (size_t i = 0; i < kept.size(); ++i) {
                if (kept[i].size >= bytes) {
                    void* block = kept[i].block;
                    kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(i));
                    return block;
                }
            }
        }
        constexpr uint32_t granule = 64u << 10;
        return std::malloc((static_cast<size_t>(bytes) + granule) & ~static_cast<size_t>(granule - 1));
    }
    void give(void* block) {
        if (block == nullptr) return;
        {
            const std::lock_guard lock(mutex);
            if (kept.size() < MaxKept) {
                kept.push_back(Kept{block, static_cast<uint32_t>(_msize(block))});
                return;
            }
        }
        std::free(block);
    }

private:
    struct Kept {
        void* block;
        uint32_t size;
    };
    static constexpr size_t MaxKept = 8;
    Mutex mutex;
    std::vector<Kept> kept;
};

ReadBuffers& readBuffers() {
    // Never destroyed: a driver thread may still read while the process exits.
    static ReadBuffers* buffers = new ReadBuffers;
    return *buffers;
}

} // namespace

void OnStreamRead(void*, uint32_t requestId, uint64_t stream, uint32_t cb) noexcept {
    traceDetail(24, "OnStreamRead", requestId, stream, cb);
    // The count comes from the server: the buffer is capped, and a shorter read is legal for it.
    const uint32_t asked = cb < MaxReadBytes ? cb : MaxReadBytes;
    void* buffer = readBuffers().take(asked);
    uint32_t bytesRead = 0;
    HRESULT hr = E_OUTOFMEMORY;
    if (buffer != nullptr) {
        try {
            hr = onStreamRead(stream, buffer, asked, &bytesRead);
        } catch (...) {
            hr = failedWith(std::current_exception(), "OnStreamRead", 0);
        }
        // A stream that claims more than it was asked for is not believed.
        if (bytesRead > asked) {
            bytesRead = 0;
            hr = E_FAIL;
        }
    }
    XFR_ReadReply(requestId, stream, hr, buffer, bytesRead);
    readBuffers().give(buffer);
    traceDetail(25, "OnStreamRead");
}

void OnStreamSeek(void*, uint32_t requestId, uint64_t stream, int64_t move, uint8_t origin) noexcept {
    traceDetail(26, "OnStreamSeek", requestId, stream, move, static_cast<uint32_t>(origin));
    uint64_t position = 0;
    HRESULT hr = E_FAIL;
    try {
        hr = onStreamSeek(stream, move, origin, &position);
    } catch (...) {
        hr = failedWith(std::current_exception(), "OnStreamSeek", 0);
    }
    XFR_SeekReply(requestId, stream, hr, position);
    traceDetail(27, "OnStreamSeek");
}

void OnStreamStat(void*, uint32_t requestId, uint64_t stream, uint32_t statFlag) noexcept {
    traceDetail(22, "OnStreamStat", requestId, stream, statFlag);
    STATSTG status{};
    HRESULT hr = E_FAIL;
    try {
        hr = onStreamStat(stream, &status, STATFLAG_NONAME);
    } catch (...) {
        hr = failedWith(std::current_exception(), "OnStreamStat", 0);
    }
    if (status.pwcsName != nullptr) CoTaskMemFree(status.pwcsName);
    const uint64_t size = status.cbSize.QuadPart;
    XFR_StatReply(requestId, stream, hr, &size);
    traceDetail(23, "OnStreamStat");
}

} // namespace DataTransferBridge
