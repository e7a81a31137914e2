/*
 * Answers a target's requests for a remote file group in two dependent stages. A descriptor
 * request fetches the list from the driver, checks it, keeps it and returns a copy; a contents
 * request uses the kept list to bound the index and describe the file, then opens a remote stream
 * and wraps it in a StreamProxy. The descriptor must therefore be fetched through the same
 * delegate before the contents. The first stage reports driver and check failures as HRESULTs,
 * while the second throws DndException for its caller to translate.
 */
#include "client/data/DataDelegateForFgd.h"

#include <shlobj.h>

#include <memory>
#include <new>

#include "client/ClientExceptions.h"
#include "client/DataFormats.h"
#include "client/data/DataTransferBridge.h"
#include "client/data/FileUtilities.h"
#include "client/data/StreamProxy.h"
#include "client/data/XfrApi.h"
#include "client/data/records/FileGroupDescriptorCheck.h"
#include "client/data/records/FileGroupLayout.h"
#include "diagnostics/Trace.h"

#define FGD_DELEGATE_TRACE(flag, level, number, ...)                                                         \
    DND_TRACE(flag, level, TraceFileId::FgdData, number, traceMessageValues, __VA_ARGS__)

namespace {

// The deleter of both the buffer just received and the descriptor held, since memory from the
// driver has to go back through XFR_FreeMemory.
void freeDriverBuffer(void* buffer) {
    (void)XFR_FreeMemory(buffer);
}

// Uses the byte size of a group of `index` entries as the offset of entry `index`. There is no
// bounds check: callers must keep the index below itemCount.
FILEDESCRIPTORW* descriptorAt(void* buffer, uint32_t index) {
    return reinterpret_cast<FILEDESCRIPTORW*>(static_cast<uint8_t*>(buffer) + file_group::groupBytes(index));
}

} // namespace

// The descriptor starts with a null buffer, which is how GetDataForFileContent tells that no list
// has been accepted yet.
DataDelegateForFgd::DataDelegateForFgd(uint64_t object)
    : object(object), descriptor(nullptr, 0, &freeDriverBuffer) {
    FGD_DELEGATE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 10, "DataDelegateForFgd", object, this->object);
    FGD_DELEGATE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 11, "DataDelegateForFgd");
}

DataDelegateForFgd::~DataDelegateForFgd() {
    FGD_DELEGATE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 12, "~DataDelegateForFgd");
}

HRESULT DataDelegateForFgd::GetData(FORMATETC* wanted, STGMEDIUM* medium) {
    if (wanted == nullptr || medium == nullptr) return E_POINTER;
    FGD_DELEGATE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 13, "GetData", uint32_t{wanted->cfFormat});
    *medium = STGMEDIUM{};
    // The shell's file formats are registered at run time and have no constant clipboard values,
    // so the switch works on translated identifiers.
    switch (getDataFormatFromValue(wanted->cfFormat)) {
    case DataFormatFileGroupDescriptor:
        return GetDataForFileDescriptor(wanted, medium);
    case DataFormatFileContents:
        return GetDataForFileContent(wanted, medium);
    default:
        return DV_E_FORMATETC;
    }
}

HRESULT DataDelegateForFgd::GetDataForFileDescriptor(FORMATETC* wanted, STGMEDIUM* medium) {
    FGD_DELEGATE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 14, "GetDataForFileDescriptor", object);
    *medium = STGMEDIUM{};
    FGD_DELEGATE_TRACE(KVT_INFO, TraceLevelNormal, 15, "GetDataForFileDescriptor");
    uint32_t tymed = wanted->tymed;
    uint64_t size = 0;
    void* buffer = nullptr;
    HRESULT result = DataTransferBridge::getData(object, DataFormatFileGroupDescriptor, 0, wanted->lindex,
                                                 &tymed, &size, &buffer);
    // Whatever the driver returned is freed exactly once, unless it becomes the descriptor held. Not an
    // FgdData: the trace knows one of those per delegate, the one that holds the descriptor.
    std::unique_ptr<void, void (*)(void*)> received(buffer, &freeDriverBuffer);
    if (FAILED(result) || size == 0 || buffer == nullptr) {
        // A success without data would hand the target an empty medium for a descriptor.
        if (SUCCEEDED(result)) result = E_FAIL;
        received.reset();
        FGD_DELEGATE_TRACE(KVT_ERROR, TraceLevelNormal, 17, "GetDataForFileDescriptor", result);
    } else if (const DescriptorCheck check =
                   checkFileGroupDescriptor(static_cast<const uint8_t*>(buffer), size);
               check.verdict != DescriptorVerdict::Valid) {
        result = E_FAIL;
        received.reset();
        FGD_DELEGATE_TRACE(KVT_ERROR, TraceLevelNormal, 26, "GetDataForFileDescriptor",
                           descriptorVerdictName(check.verdict), check.item);
        FGD_DELEGATE_TRACE(KVT_ERROR, TraceLevelNormal, 17, "GetDataForFileDescriptor", result);
    } else {
        // The count goes with its buffer: a trace that throws in between must not leave the old count over
        // a shorter buffer.
        descriptor.setData(received.release(), static_cast<uint32_t>(size));
        // The count comes from the check, and it bounds both the loop below and the index test in
        // GetDataForFileContent.
        itemCount = check.count;
        FGD_DELEGATE_TRACE(KVT_INFO, TraceLevelNormal, 16, "GetDataForFileDescriptor",
                           toString(static_cast<const FILEGROUPDESCRIPTORW*>(descriptor.data())));
        // FD_PROGRESSUI asks the shell to show progress during the copy. It is set in the held
        // buffer before that is copied, so the target's descriptors and those passed to
        // StreamProxy both carry it.
        for (uint32_t i = 0; i < itemCount; ++i)
            descriptorAt(descriptor.data(), i)->dwFlags |= FD_PROGRESSUI;
        medium->tymed = TYMED_HGLOBAL;
        // The target gets a copy of its own, which it frees with the medium; the held buffer stays
        // for later contents requests.
        result = copyToHGlobal(descriptor.data(), descriptor.size(), GMEM_MOVEABLE, &medium->hGlobal);
    }
    FGD_DELEGATE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 18, "GetDataForFileDescriptor", result);
    return result;
}

HRESULT DataDelegateForFgd::GetDataForFileContent(FORMATETC* wanted, STGMEDIUM* medium) {
    const int32_t lindex = wanted->lindex;
    FGD_DELEGATE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 19, "GetDataForFileContent", lindex);
    if (descriptor.data() == nullptr) throw DndException("GetFileContents failed", 319, E_FAIL);
    // lindex picks the file, counted from zero: with three files 0 to 2 pass, while 3 and the
    // conventional -1 throw.
    if (lindex < 0 || static_cast<uint32_t>(lindex) >= itemCount) {
        throw DndException("Index out of bound", 318, E_INVALIDARG);
    }
    const uint32_t index = static_cast<uint32_t>(lindex);
    const uint64_t stream = DataTransferBridge::createStream(object, index, 0);
    if (stream == 0) throw DndException("GetFileContents failed", 371, E_FAIL);
    ComPtr<StreamProxy> proxy;
    try {
        proxy = makeComObject<StreamProxy>(stream, index, descriptorAt(descriptor.data(), index), false);
    } catch (const std::bad_alloc&) {
        // The remote stream was opened for a proxy that does not exist: nobody else would close it.
        (void)DataTransferBridge::releaseStream(stream);
        throw DndException("Stream proxy creation failed", 321, E_FAIL);
    }
    // The medium is filled only once the proxy exists, so a throw above leaves it as empty as
    // GetData made it.
    medium->tymed = TYMED_ISTREAM;
    // Detach passes the proxy's reference to the medium without releasing it. With pUnkForRelease
    // null, ReleaseStgMedium releases that stream reference itself.
    medium->pstm = proxy.Detach();
    medium->pUnkForRelease = nullptr;
    FGD_DELEGATE_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, 21, "GetDataForFileContent", index, 0u);
    return S_OK;
}
