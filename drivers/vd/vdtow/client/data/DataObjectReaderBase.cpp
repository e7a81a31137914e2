#include "client/data/DataObjectReaderBase.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "client/ClientExceptions.h"
#include "client/DataFormats.h"
#include "client/data/DataObjectReaderDelegateForHdrop.h"
#include "client/data/FileUtilities.h"
#include "diagnostics/Trace.h"

namespace {

// Far from the stream handles and from the small numbers and addresses that a confused peer might send.
constexpr uint64_t FirstKey = 0x5D60000000000000ull;
std::atomic<uint64_t> lastKey{0};

template <class... Values> void traceState(uint16_t number, const char* name, const Values&... values) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::DataObjectReaderBase, number, traceMessageValues, name,
              values...);
}
} // namespace

DataObjectReaderBase::DataObjectReaderBase(IDataObject* object)
    : sourceObject(object), ownerThread(GetCurrentThreadId()), objectKey(FirstKey + ++lastKey) {
    if (object == nullptr) throw DataTransferException("DataObjectReaderBase failed to create.", 221, E_FAIL);
    sourceReference = object;
    traceState(15, "DataObjectReaderBase", static_cast<const void*>(object));
    try {
        parseFormats(object);
        HRESULT hr = CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(interfaceTable.GetAddressOf()));
        if (SUCCEEDED(hr)) hr = interfaceTable->RegisterInterfaceInGlobal(object, IID_IDataObject, &cookie);
        if (FAILED(hr))
            throw DataTransferException("DataObjectReaderBase failed to create. Marshall failed.", 227,
                                        E_FAIL);
        traceState(16, "DataObjectReaderBase", static_cast<const void*>(object),
                   static_cast<uint64_t>(cookie));
    } catch (const DataTransferExceptionBase&) {
        cleanup();
        throw;
    }
    traceState(17, "DataObjectReaderBase", static_cast<const void*>(this));
}

DataObjectReaderBase::~DataObjectReaderBase() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataObjectReaderBase, 21, traceMessage_s,
              "~DataObjectReaderBase");
    cleanup();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataObjectReaderBase, 22, traceMessage_s,
              "~DataObjectReaderBase");
}

// Each member is left null or 0 once released, so a second call would only trace. sourceObject
// keeps its value and must not be called through afterwards.
void DataObjectReaderBase::cleanup() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataObjectReaderBase, 23, traceMessageValues,
              "cleanup", static_cast<const void*>(sourceReference.Get()),
              static_cast<const void*>(sourceObject), static_cast<uint64_t>(cookie));
    // A nonzero cookie implies that interfaceTable is set, because only a call through it fills
    // the cookie in. The table pointer is therefore released after the revoke, not before.
    if (cookie != 0) {
        if (!used) traceState(24, "cleanup");
        // Any thread may revoke; the table releases its reference in the object's own apartment.
        interfaceTable->RevokeInterfaceFromGlobal(cookie);
        cookie = 0;
    }
    interfaceTable.Reset();
    sourceReference.Reset();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataObjectReaderBase, 25, traceMessageValues,
              "cleanup", static_cast<const void*>(sourceReference.Get()),
              static_cast<const void*>(sourceObject), static_cast<uint64_t>(cookie));
}

// Example: an object offering a file drop, a file group descriptor and an unknown format ends up
// with two ids, descriptor and contents. The file drop adds both, the set absorbs the repeated
// descriptor, and the unknown format is skipped. The file drop id itself is not advertised, so a
// request for it is refused. The list is in ascending id order, not the object's order.
void DataObjectReaderBase::parseFormats(IDataObject* object) {
    traceState(18, "parseFormats", static_cast<const void*>(object));
    std::set<uint32_t> ids;
    for (const FORMATETC& format : formatEtcsFromDataObject(object)) {
        const uint32_t id = getDataFormatFromValue(static_cast<int32_t>(format.cfFormat));
        if (id == DataFormatNone) continue;
        traceState(19, "parseFormats", id);
        if (id == DataFormatHDrop) {
            // A local file list goes to the server as a file group: descriptor and contents.
            hdropSource = true;
            ids.insert(DataFormatFileGroupDescriptor);
            ids.insert(DataFormatFileContents);
        } else {
            ids.insert(id);
        }
    }
    advertised.assign(ids.begin(), ids.end());
    traceState(20, "parseFormats", static_cast<uint32_t>(advertised.size()), toString(advertised));
}

std::vector<uint32_t> DataObjectReaderBase::formatList() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataObjectReaderBase, 10, traceMessage_s,
              "formatList");
    return advertised;
}

IDataObject* DataObjectReaderBase::getSourceDataObject() {
    return sourceObject;
}

ComPtr<IDataObject> DataObjectReaderBase::objectForThisThread() {
    // Here the ComPtr adds a reference of its own to the raw pointer; the table below hands out
    // one that is already counted. Either way the caller's ComPtr releases exactly what it holds.
    if (GetCurrentThreadId() == ownerThread) return ComPtr<IDataObject>(sourceObject);
    ComPtr<IDataObject> object;
    const HRESULT hr = interfaceTable->GetInterfaceFromGlobal(
        cookie, IID_IDataObject, reinterpret_cast<void**>(object.GetAddressOf()));
    if (FAILED(hr)) throw DataTransferException("Unmarshal failed", 323, hr);
    traceState(29, "UnMarshall", static_cast<const void*>(object.Get()),
               static_cast<const void*>(sourceObject), static_cast<uint64_t>(cookie));
    return object;
}

HRESULT DataObjectReaderBase::GetData(const DataRequest* request, DataResult* result) {
    if (request == nullptr || result == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::DataObjectReaderBase, 11, traceMessageValues,
                  "GetData", static_cast<const void*>(request), static_cast<const void*>(result));
        return E_INVALIDARG;
    }
    traceState(12, "GetData", request->dataFormat, static_cast<const void*>(sourceObject),
               static_cast<const void*>(sourceObject), static_cast<uint64_t>(cookie));
    if (std::find(advertised.begin(), advertised.end(), request->dataFormat) == advertised.end()) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::DataObjectReaderBase, 13, traceMessage_su,
                  "GetData", request->dataFormat);
        return DV_E_FORMATETC;
    }
    if (request->dataFormat == DataFormatFileContents && !dropBegun) {
        // Refused before the source is asked: opening a stream can be work, or a secret, of its own.
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::DataObjectReaderBase, 30, traceMessageValues,
                  "GetData", request->dataFormat, objectKey);
        return E_ACCESSDENIED;
    }
    used = true;
    HRESULT hr = E_FAIL;
    {
        const std::lock_guard lock(mutex);
        const std::shared_ptr<IDataObjectReaderDelegate> delegate = getReaderDelegate(request->dataFormat);
        if (delegate) hr = delegate->GetData(request, result);
    }
    traceState(14, "GetData", static_cast<uint32_t>(hr));
    return hr;
}

// Descriptor and contents share a delegate only if the descriptor is requested first. A contents
// request that comes earlier gets a file group delegate of its own, and the later descriptor
// request replaces that map entry. With a file drop source, the descriptor request creates one
// delegate and files it under three ids: file drop, descriptor and contents.
std::shared_ptr<IDataObjectReaderDelegate> DataObjectReaderBase::getReaderDelegate(uint32_t dataFormat) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataObjectReaderBase, 26, traceMessage_su,
              "getReaderDelegate", dataFormat);
    if (std::find(advertised.begin(), advertised.end(), dataFormat) == advertised.end()) return {};
    const auto id = static_cast<int32_t>(dataFormat);
    if (const auto found = delegates.find(id); found != delegates.end()) return found->second;
    int32_t key = id;
    if (dataFormat == DataFormatFileGroupDescriptor && hdropSource)
        key = static_cast<int32_t>(DataFormatHDrop);
    std::shared_ptr<IDataObjectReaderDelegate> delegate = createReaderDelegate(key, *this);
    // An empty pointer is stored too, so a format without a delegate is not tried again.
    delegates[key] = delegate;
    if (key == static_cast<int32_t>(DataFormatHDrop))
        delegates[static_cast<int32_t>(DataFormatFileGroupDescriptor)] = delegate;
    // The contents requests must reach the delegate that built the descriptor and knows its items.
    if (dataFormat == DataFormatFileGroupDescriptor)
        delegates[static_cast<int32_t>(DataFormatFileContents)] = delegate;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataObjectReaderBase, 27, traceMessage_s,
              "getReaderDelegate");
    return delegates[id];
}

// The key is not always the requested format: for a descriptor request on a file drop source it is
// the file drop id, which selects the delegate that works from the file list.
std::shared_ptr<IDataObjectReaderDelegate>
DataObjectReaderBase::createReaderDelegate(int32_t key, DataObjectSource& source) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DataObjectReaderBase, 28, traceMessageValues,
              "createReaderDelegate", key, static_cast<const void*>(&source));
    switch (static_cast<uint32_t>(key)) {
    case DataFormatHDrop:
        return std::make_shared<DataObjectReaderDelegateForHdrop>(source);
    case DataFormatFileGroupDescriptor:
    case DataFormatFileContents:
        return std::make_shared<DataObjectReaderDelegateForFgd>(source);
    default:
        return {};
    }
}
