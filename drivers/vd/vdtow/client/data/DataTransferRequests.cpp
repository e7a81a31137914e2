/*
 * Turns each request into one XFR_ call made under the module's client id, with a
 * SourceProxyBusyScope held around it. Two results are kept apart: a nonzero status means that the
 * call itself failed and gives E_FAIL, or 0 from createStream, whatever the HRESULT holds;
 * otherwise the driver's HRESULT decides where there is one. The handle from createStream is what
 * the read, seek and stat requests take, until releaseStream closes it.
 */
#include "client/data/DataTransferBridge.h"

#include "client/RelayedDragGate.h"
#include "client/data/XfrApi.h"
#include "client/data/records/OpenStreamRequest.h"
#include "diagnostics/Trace.h"

namespace {

// The trace numbers share one file id with the callbacks, which use 10 to 28; the requests here
// use 30 to 45.
#define BRIDGE_TRACE(flag, level, number, ...)                                                               \
    DND_TRACE(flag, level, TraceFileId::DataTransferBridge, number, traceMessageValues, __VA_ARGS__)

} // namespace

// Each request blocks its thread until the driver answers, and the driver may need data that the thread
// delivering channel data brings: while one runs (on the source-proxy thread, inside a relayed drag or
// after it), that thread must not be made to wait for a new drag start.
namespace DataTransferBridge {

HRESULT getData(uint64_t object, uint32_t dataFormat, uint16_t reserved, int32_t lindex, uint32_t* tymed,
                uint64_t* size, void** data) {
    // Traced before the arguments are checked, hence the null test on the medium.
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 30, "getData", object, dataFormat, uint32_t{reserved},
                 lindex, tymed != nullptr ? *tymed : 0u);
    if (tymed == nullptr || size == nullptr || data == nullptr) return E_INVALIDARG;
    HRESULT hr = E_FAIL;
    uint32_t byteCount = 0;
    // Must be a named variable: a temporary would end at its semicolon, before the driver call. It
    // is released on every return.
    const SourceProxyBusyScope inDriver;
    // The medium is passed twice, by value as the wish and by pointer for the answer that
    // overwrites it.
    const uint32_t status =
        XFR_GetData(XfrClientId, object, dataFormat, reserved, lindex, *tymed, &hr, tymed, data, &byteCount);
    if (status != 0) {
        BRIDGE_TRACE(KVT_ERROR, TraceLevelNormal, 31, "getData", status);
        return E_FAIL;
    }
    // Any other code, even S_FALSE, leaves the size as it was. The trace below reads it all the
    // same, so the caller has to set it beforehand.
    if (hr == S_OK) *size = byteCount;
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 32, "getData", *tymed, hr, *size);
    return hr;
}

uint64_t createStream(uint64_t object, uint32_t index, uint64_t key) {
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 33, "createStream", index, key);
    // The record takes the key before the index, the reverse of this function's parameters.
    auto request = encodeOpenStreamRequest(OpenStreamRequest{object, key, index});
    HRESULT hr = E_FAIL;
    uint64_t stream = 0;
    const SourceProxyBusyScope inDriver;
    // The record's length travels as a uint8_t, so it must not grow beyond 255 bytes.
    const uint32_t status =
        XFR_OpenStream(XfrClientId, request.data(), static_cast<uint8_t>(request.size()), &hr, &stream);
    if (status != 0) {
        BRIDGE_TRACE(KVT_ERROR, TraceLevelNormal, 34, "createStream", status);
        return 0;
    }
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 35, "createStream", stream, hr);
    // A handle that comes with a failure names no stream: its users would read from nothing.
    return SUCCEEDED(hr) ? stream : 0;
}

HRESULT releaseStream(uint64_t stream) {
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 36, "releaseStream", stream);
    const SourceProxyBusyScope inDriver;
    // The driver gives no HRESULT for a close, so the status alone decides.
    const uint32_t status = XFR_CloseStream(XfrClientId, stream);
    if (status != 0) {
        BRIDGE_TRACE(KVT_ERROR, TraceLevelNormal, 37, "releaseStream", status);
        return E_FAIL;
    }
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 38, "releaseStream", stream);
    return S_OK;
}

// Nothing is checked here: the buffer needs room for all `cb` bytes, and the count must not be
// null, since the trace reads it too.
HRESULT streamRead(uint64_t stream, void* buffer, uint32_t cb, uint32_t* bytesRead) {
    HRESULT hr = E_FAIL;
    const SourceProxyBusyScope inDriver;
    const uint32_t status = XFR_Read(XfrClientId, stream, cb, &hr, buffer, bytesRead);
    if (status != 0) {
        BRIDGE_TRACE(KVT_ERROR, TraceLevelNormal, 42, "streamRead", status);
        return E_FAIL;
    }
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 43, "streamRead", stream, cb, hr, *bytesRead);
    return hr;
}

// The new position must not be null, because it is read for the trace after the call.
HRESULT streamSeek(uint64_t stream, int64_t move, uint8_t origin, uint64_t* newPosition) {
    HRESULT hr = E_FAIL;
    const SourceProxyBusyScope inDriver;
    const uint32_t status = XFR_Seek(XfrClientId, stream, move, origin, &hr, newPosition);
    if (status != 0) {
        BRIDGE_TRACE(KVT_ERROR, TraceLevelNormal, 44, "streamSeek", status);
        return E_FAIL;
    }
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 45, "streamSeek", stream, move, hr, *newPosition);
    return hr;
}

HRESULT streamStat(uint64_t stream, STATSTG* statstg, uint32_t statFlag) {
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 39, "streamStat", stream, statFlag);
    HRESULT hr = E_FAIL;
    uint64_t size = 0;
    const SourceProxyBusyScope inDriver;
    const uint32_t status = XFR_Stat(XfrClientId, stream, statFlag, &hr, &size);
    if (status != 0) {
        BRIDGE_TRACE(KVT_ERROR, TraceLevelNormal, 40, "streamStat", status);
        return E_FAIL;
    }
    // Reached even when the HRESULT is a failure; the size is then 0 unless the driver wrote one.
    // The other fields keep the caller's values.
    statstg->cbSize.QuadPart = size;
    BRIDGE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 41, "streamStat", stream, hr, size);
    return hr;
}

} // namespace DataTransferBridge
