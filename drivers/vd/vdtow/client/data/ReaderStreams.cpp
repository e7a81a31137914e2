/*
 * Serves stream requests that name a stream by handle. onCreateStream asks a reader for an item,
 * which yields the handle of a registered stream; read, seek and stat look that handle up, and
 * onReleaseStream takes it out of the registry. Each operation holds its own reference while it
 * runs, so the registry may drop a stream at any moment. An unknown handle gives E_FAIL and leaves
 * the caller's outputs untouched.
 */
#include "client/data/ReaderStreams.h"

#include <string>

#include "client/ClientExceptions.h"
#include "client/DataFormats.h"
#include "client/DndClient.h"
#include "client/data/ActiveStreams.h"
#include "client/data/DataObjectReaderBase.h"
#include "diagnostics/Trace.h"

namespace {

// The number identifies the trace point within this source; the values follow it in order.
template <class... Values> void traceDetail(uint16_t number, const Values&... values) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::ReaderStreams, number, traceMessageValues,
              values...);
}
template <class... Values> void traceInfo(uint16_t number, const Values&... values) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::ReaderStreams, number, traceMessageValues, values...);
}
template <class... Values> void traceError(uint16_t number, const Values&... values) {
    DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::ReaderStreams, number, traceMessageValues, values...);
}

// A reference to a registered stream for the length of one operation, so that a release arriving on
// another thread meanwhile cannot free it under the operation.
ComPtr<IStream> registered(uint64_t stream) {
    return readerActiveStreams().takeActiveStream(stream);
}

} // namespace

HRESULT onCreateStream(uint64_t key, uint32_t index, uint64_t* stream) {
    traceDetail(10, "onCreateStream", index);
    // The shared pointer keeps the reader alive for the whole request, even if it is unregistered
    // meanwhile.
    const std::shared_ptr<DataObjectReaderBase> reader = DnD::queryDataObjectReader(key);
    if (!reader) {
        traceError(11, "onCreateStream");
        throw DataTransferException("Reader null.", 102, E_FAIL);
    }
    const DataRequest request{DataFormatFileContents, DVASPECT_CONTENT, static_cast<int32_t>(index),
                              TYMED_ISTREAM | TYMED_ISTORAGE};
    // The handle starts at 0, so a reader that reports success without a stream is caught below.
    DataResult result{TYMED_ISTREAM | TYMED_ISTORAGE, 0, 0};
    const HRESULT hr = reader->GetData(&request, &result);
    if (FAILED(hr) || result.data == 0)
        throw DataTransferException("getStreamForIndex failed, returned nullptr. index=" +
                                        std::to_string(static_cast<int32_t>(index)),
                                    102, E_FAIL);
    uint64_t opened = result.data;
    const ComPtr<IStream> target = registered(opened);
    ULARGE_INTEGER position{};
    // Released meanwhile only when the session ended under the request.
    const HRESULT seek = target ? target->Seek(LARGE_INTEGER{}, STREAM_SEEK_SET, &position) : E_FAIL;
    traceInfo(12, "onCreateStream", static_cast<uint32_t>(seek), static_cast<uint64_t>(position.QuadPart));
    // Taking it out of the registry drops that reference, while `target` keeps the stream alive
    // until the return. The caller then gets handle 0 together with the failed code.
    if (FAILED(seek)) {
        // Not handed out, so nothing would ever release it but the unload.
        readerActiveStreams().extractActiveStream(opened).Reset();
        opened = 0;
    }
    *stream = opened;
    traceDetail(13, "onCreateStream", opened, static_cast<uint32_t>(seek));
    return seek;
}

HRESULT onReleaseStream(uint64_t stream) {
    traceDetail(14, "onReleaseStream", stream);
    // Lookup and removal are one step, so of two releases of the same handle only one gets the
    // stream and the other gets E_FAIL.
    ComPtr<IStream> owned = readerActiveStreams().extractActiveStream(stream);
    if (!owned) {
        traceError(16, "onReleaseStream", stream);
        return E_FAIL;
    }
    // The remaining reference count becomes the result: 0 reads as S_OK, and 1, as when a read
    // still holds the stream, is also a success code.
    const ULONG left = owned.Reset();
    traceInfo(15, "onReleaseStream", static_cast<uint32_t>(left));
    return static_cast<HRESULT>(left);
}

HRESULT onStreamRead(uint64_t stream, void* buffer, uint32_t cb, uint32_t* bytesRead) {
    traceDetail(19, "onStreamRead", stream, cb);
    const ComPtr<IStream> target = registered(stream);
    if (!target) {
        traceError(21, "onStreamRead", stream);
        return E_FAIL;
    }
    // Starts at 0 and is handed back even on failure, so the caller never reads an unset count. A
    // short read at the end of the stream is not an error.
    ULONG read = 0;
    const HRESULT hr = target->Read(buffer, cb, &read);
    *bytesRead = read;
    traceInfo(20, "onStreamRead", static_cast<uint32_t>(hr), static_cast<uint32_t>(read));
    traceDetail(22, "onStreamRead", stream, cb, static_cast<uint32_t>(read));
    return hr;
}

HRESULT onStreamSeek(uint64_t stream, int64_t move, uint32_t origin, uint64_t* newPosition) {
    const ComPtr<IStream> target = registered(stream);
    if (!target) {
        traceError(24, "onStreamSeek", stream);
        return E_FAIL;
    }
    LARGE_INTEGER distance{};
    distance.QuadPart = move;
    // Zeroed because it is copied out whatever Seek returns.
    ULARGE_INTEGER position{};
    const HRESULT hr = target->Seek(distance, origin, &position);
    *newPosition = position.QuadPart;
    traceInfo(23, "onStreamSeek", static_cast<uint32_t>(hr), static_cast<uint64_t>(position.QuadPart));
    return hr;
}

HRESULT onStreamStat(uint64_t stream, STATSTG* status, uint32_t) {
    const ComPtr<IStream> target = registered(stream);
    if (!target) {
        traceError(17, "onStreamStat", stream);
        return E_FAIL;
    }
    // Without the name, Stat allocates no string that someone would have to free with
    // CoTaskMemFree.
    const HRESULT hr = target->Stat(status, STATFLAG_NONAME);
    traceDetail(18, "onStreamStat", stream, static_cast<uint32_t>(hr),
                static_cast<uint64_t>(status->cbSize.QuadPart));
    return hr;
}
