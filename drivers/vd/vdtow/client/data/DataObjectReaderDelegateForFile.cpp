/*
 * Answers two kinds of request for a local object's files: the file group descriptor, and the
 * contents of one file as a stream. GetData picks the path by format and leaves the building to
 * GetDataForFgd and GetStreamForIndex of the derived class. The descriptor comes first, because
 * building it sets the item count that bounds each later contents index. It is then kept and
 * served again, while each stream leaves through handToRegistry.
 */
#include <shlobj.h>

#include <cstdlib>
#include <string>

#include "client/ClientExceptions.h"
#include "client/DataFormats.h"
#include "client/data/ActiveStreams.h"
#include "client/data/DataObjectReaderDelegate.h"
#include "client/data/FileUtilities.h"
#include "diagnostics/Trace.h"

// The descriptor starts out empty with std::free as its deleter, so any buffer that GetDataForFgd
// returns must come from the malloc family.
DataObjectReaderDelegateForFile::DataObjectReaderDelegateForFile(DataObjectSource& source)
    : source(source), descriptor(nullptr, 0, &std::free) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FileReaderDelegate, 10, traceMessageValues,
              "DataObjectReaderDelegateForFile", static_cast<const void*>(&source),
              static_cast<const void*>(&this->source));
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FileReaderDelegate, 11, traceMessage_s,
              "DataObjectReaderDelegateForFile");
}

DataObjectReaderDelegateForFile::~DataObjectReaderDelegateForFile() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FileReaderDelegate, 12, traceMessage_s,
              "~DataObjectReaderDelegateForFile");
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FileReaderDelegate, 13, traceMessage_s,
              "~DataObjectReaderDelegateForFile");
}

// Throws when the source has no object for this thread, so callers can use the result without a
// null check.
ComPtr<IDataObject> DataObjectReaderDelegateForFile::dataObject() {
    ComPtr<IDataObject> object = source.objectForThisThread();
    if (!object) throw DndException("DataObject null.", 221, E_FAIL);
    return object;
}

IStream* DataObjectReaderDelegateForFile::handToRegistry(ComPtr<IStream> stream, DataResult* result) {
    IStream* handed = stream.Detach();
    // The server is given the stream's handle in the registry, never its address.
    const uint64_t handle = readerActiveStreams().addToActiveStreams(handed);
    // Handle 0 means that the registry did not take the stream. Detach has already given up the
    // smart pointer's reference, so it is adopted again and dropped here, or it would leak; the
    // result stays untouched.
    if (handle == 0) {
        adoptComPtr(handed).Reset();
        return nullptr;
    }
    *result = DataResult{TYMED_ISTREAM, 8, handle};
    return handed;
}

HRESULT DataObjectReaderDelegateForFile::GetData(const DataRequest* request, DataResult* result) {
    if (request == nullptr || result == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::FileReaderDelegate, 14, traceMessage_s,
                  "GetData");
        return E_INVALIDARG;
    }
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::FileReaderDelegate, 15, traceMessage_su, "GetData",
              request->dataFormat);
    // This value stands for any format other than the two below.
    HRESULT hr = E_FAIL;
    if (request->dataFormat == DataFormatFileGroupDescriptor) {
        // Only the first success builds the descriptor. Later requests get the kept buffer, so the
        // indexes the requester has seen still match the items.
        if (!described) {
            hr = GetDataForFgd(result);
            void* buffer = reinterpret_cast<void*>(static_cast<uintptr_t>(result->data));
            if (SUCCEEDED(hr)) described = true;
            // Ownership passes to the descriptor here. The result still points at the same buffer,
            // which is therefore valid only while this delegate holds it.
            if (buffer != nullptr && result->size != 0) descriptor.setData(buffer, result->size);
        } else {
            hr = S_OK;
            result->tymed = TYMED_HGLOBAL;
            if (descriptor.data() != nullptr) {
                result->data = reinterpret_cast<uintptr_t>(descriptor.data());
                result->size = descriptor.size();
            }
        }
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::FileReaderDelegate, 16, traceMessageValues,
                  "GetData", descriptor.size(),
                  toString(static_cast<const FILEGROUPDESCRIPTORW*>(descriptor.data())), items,
                  static_cast<uint32_t>(hr));
    } else if (request->dataFormat == DataFormatFileContents) {
        const int32_t index = request->lindex;
        // With 3 items, indexes 0 to 2 pass, while 3 and -1 throw.
        if (index < 0 || static_cast<uint32_t>(index) >= items)
            throw DataTransferException("create stream failed. Index invalid. index=" + std::to_string(index),
                                        362, E_INVALIDARG);
        hr = GetStreamForIndex(index, result);
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FileReaderDelegate, 17, traceMessage_su,
              "GetData", static_cast<uint32_t>(hr));
    return hr;
}
