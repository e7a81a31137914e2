/*
 * Supplies the two building steps that the base class's GetData calls, for an object whose files
 * lie on disk. GetDataForFgd gets the entries and the descriptor buffer in one go and keeps the
 * entries; GetStreamForIndex opens one of those entries later. Until the first step has run, the
 * list is empty and every index is rejected. Failures come back as an HRESULT or as an exception
 * that passes through GetData.
 */
#include "client/data/DataObjectReaderDelegateForHdrop.h"

#include "client/ClientExceptions.h"
#include "client/HResult.h"
#include "client/data/HdropFileLists.h"
#include "diagnostics/Trace.h"

DataObjectReaderDelegateForHdrop::DataObjectReaderDelegateForHdrop(DataObjectSource& source)
    : DataObjectReaderDelegateForFile(source) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropReaderDelegate, 10, traceMessageValues,
              "DataObjectReaderDelegateForHdrop", static_cast<const void*>(&source),
              static_cast<const void*>(&this->source));
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropReaderDelegate, 11, traceMessage_s,
              "DataObjectReaderDelegateForHdrop");
}

DataObjectReaderDelegateForHdrop::~DataObjectReaderDelegateForHdrop() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropReaderDelegate, 12, traceMessage_s,
              "~DataObjectReaderDelegateForHdrop");
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropReaderDelegate, 13, traceMessage_s,
              "~DataObjectReaderDelegateForHdrop");
}

HRESULT DataObjectReaderDelegateForHdrop::GetDataForFgd(DataResult* result) {
    if (result == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::HdropReaderDelegate, 14, traceMessage_s,
                  "GetDataForFgd");
        return E_INVALIDARG;
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropReaderDelegate, 15, traceMessage_s,
              "GetDataForFgd");
    void* buffer = nullptr;
    uint32_t size = 0;
    // One call yields both the entries and the buffer, which keeps their numbering in step.
    files = getFilesFromDataObject(dataObject().Get(), &size, &buffer);
    // The base class checks indexes against this count before it calls GetStreamForIndex, so it
    // has to change together with the list.
    items = static_cast<uint32_t>(files.size());
    // Without a buffer, the address and size keep the values the caller put in.
    if (buffer != nullptr) {
        result->data = reinterpret_cast<uintptr_t>(buffer);
        result->size = size;
    }
    result->tymed = TYMED_HGLOBAL;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropReaderDelegate, 16, traceMessageValues,
              "GetDataForFgd", result->size, items);
    return S_OK;
}

HRESULT DataObjectReaderDelegateForHdrop::GetStreamForIndex(int32_t index, DataResult* result) {
    if (result == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::HdropReaderDelegate, 17, traceMessage_s,
                  "GetStreamForIndex");
        return E_INVALIDARG;
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropReaderDelegate, 18, traceMessageValues,
              "GetStreamForIndex", index);
    // Checked again here against the list that is really indexed. The sign test has to come before
    // the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= files.size())
        throw DataTransferException("create stream failed. Index invalid. index=" + std::to_string(index),
                                    362, E_INVALIDARG);
    ComPtr<IStream> stream = createStreamFromFileDetail(&files[static_cast<size_t>(index)]);
    if (!stream) throw ClipboardException("createStreamFromFileDetail returned nullptr.", 102, E_FAIL);
    STATSTG status{};
    // The status is not used: the call only proves that the stream can be queried before anyone
    // gets a handle to it. STATFLAG_NONAME keeps Stat from allocating a name that would have to be
    // freed.
    const HRESULT hr = stream->Stat(&status, STATFLAG_NONAME);
    // Any code other than S_OK counts as a failure, even another success code.
    if (hr != S_OK)
        throw DataTransferException("IStream created from file path failed in Stat.", 363, failureOf(hr));
    IStream* handed = handToRegistry(std::move(stream), result);
    // The stream has already been released by handToRegistry at this point, so nothing is left to
    // clean up.
    if (handed == nullptr) return E_FAIL;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropReaderDelegate, 19, traceMessageValues,
              "GetStreamForIndex", static_cast<const void*>(handed));
    return S_OK;
}
