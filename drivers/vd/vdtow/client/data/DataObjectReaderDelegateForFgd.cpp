/*
 * Serves a local object's file group by asking the object itself: the descriptor is copied into a
 * malloc block, and one item's contents become a stream at position 0. The two overrides obtain
 * the object for the calling thread through the base class and leave the work to the static
 * functions, which report failure by throwing. The descriptor has to be read first, because it
 * sets the item count that stream indexes are checked against. Contents that arrive as a storage
 * are flattened into a compound file in memory. A finished stream goes to the reader streams'
 * registry, which is also consulted beforehand to detect a stream that is already open.
 */
#include <shlobj.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "channel/wire/ByteOrder.h"
#include "client/ClientExceptions.h"
#include "client/DataFormats.h"
#include "client/HResult.h"
#include "client/data/ActiveStreams.h"
#include "client/data/DataObjectReaderDelegate.h"
#include "client/data/FileUtilities.h"
#include "client/data/GlobalMemory.h"
#include "client/data/MediumOwners.h"
#include "client/data/records/FileGroupLayout.h"
#include "diagnostics/Trace.h"

namespace {

// Reported when the group's size in bytes does not fit the 32-bit size of a result.
constexpr HRESULT ArithmeticOverflow = static_cast<HRESULT>(0x80070216);
constexpr uint32_t EmptyGroupBytes = 596; // a group of no items still has room for one record

// A storage copied whole into a compound file on global memory, as a stream of exactly its bytes. On a
// failure the objects go in order: the new storage, the lock bytes, then the memory.
ComPtr<IStream> copyStorageToStream(IStorage* source) {
    ComPtr<ILockBytes> lockBytes;
    ComPtr<IStorage> copy;
    ComPtr<IStream> stream;
    HGLOBAL memory = nullptr;
    // Does not return: it traces, undoes whatever exists so far and throws, so the code after each
    // check may rely on the step having worked. hr can be a success code here, when a call
    // succeeded but gave no object.
    auto fail = [&](uint16_t number, const char* text, HRESULT hr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::FgdReaderDelegate, number, traceMessage_su,
                  "getStreamForIndex", static_cast<uint32_t>(hr));
        copy.Reset();
        // The lock bytes are created so that they do not free their memory. If the handle has not
        // been fetched yet, this is the last chance to get it; releasing them first would leak the
        // block.
        if (lockBytes && memory == nullptr) GetHGlobalFromILockBytes(lockBytes.Get(), &memory);
        lockBytes.Reset();
        // Once the stream exists it frees the memory with its last release, so a GlobalFree as
        // well would free the block twice.
        if (stream) {
            stream.Reset(); // owns the memory
        } else if (memory != nullptr) {
            GlobalFree(memory);
        }
        throw DataTransferException(text, 361, failureOf(hr));
    };
    // FALSE keeps the memory alive when the lock bytes are released, which lets the stream take
    // the same block over without another copy.
    HRESULT hr = CreateILockBytesOnHGlobal(nullptr, FALSE, lockBytes.GetAddressOf());
    if (FAILED(hr) || !lockBytes) fail(25, "CreateILockBytesOnHGlobal failed.", hr);
    hr = StgCreateDocfileOnILockBytes(lockBytes.Get(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0,
                                      copy.GetAddressOf());
    if (FAILED(hr) || !copy) fail(26, "StgCreateDocfileOnILockBytes failed.", hr);
    // No interface and no element is excluded, so nested storages and streams are copied too.
    hr = source->CopyTo(0, nullptr, nullptr, copy.Get());
    if (FAILED(hr)) fail(27, "IStorage->CopyTo failed.", hr);
    hr = lockBytes->Flush();
    if (FAILED(hr)) fail(28, "ILockBytes->Flush failed.", hr);
    hr = copy->Commit(STGC_DEFAULT);
    if (FAILED(hr)) fail(29, "IStorage->Commit failed.", hr);
    // Released before measuring, so nothing writes to the lock bytes after their size is taken.
    copy.Reset();
    STATSTG status{};
    hr = lockBytes->Stat(&status, STATFLAG_NONAME);
    if (SUCCEEDED(hr)) hr = GetHGlobalFromILockBytes(lockBytes.Get(), &memory);
    if (FAILED(hr) || memory == nullptr) fail(30, "GetHGlobalFromILockBytes failed.", hr);
    // TRUE passes the memory to the stream. On return the lock bytes go away and the block lives
    // on as long as the stream does.
    hr = CreateStreamOnHGlobal(memory, TRUE, stream.GetAddressOf());
    if (FAILED(hr) || !stream) fail(31, "CreateStreamOnHGlobal failed.", hr);
    // The block is rounded up past the compound file's end; the stream must not carry those bytes.
    hr = stream->SetSize(status.cbSize);
    if (FAILED(hr)) fail(31, "CreateStreamOnHGlobal failed.", hr);
    return stream;
}

} // namespace

DataObjectReaderDelegateForFgd::DataObjectReaderDelegateForFgd(DataObjectSource& source)
    : DataObjectReaderDelegateForFile(source) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 10, traceMessage_s,
              "DataObjectReaderDelegateForFgd");
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 11, traceMessage_s,
              "DataObjectReaderDelegateForFgd");
}

DataObjectReaderDelegateForFgd::~DataObjectReaderDelegateForFgd() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 12, traceMessage_s,
              "~DataObjectReaderDelegateForFgd");
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 13, traceMessage_s,
              "~DataObjectReaderDelegateForFgd");
}

HRESULT DataObjectReaderDelegateForFgd::GetDataForFgd(DataResult* result) {
    if (result == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::FgdReaderDelegate, 14, traceMessage_s,
                  "GetDataForFgd");
        return E_INVALIDARG;
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 15, traceMessage_s,
              "GetDataForFgd");
    void* buffer = nullptr;
    uint32_t size = 0;
    // The temporary pointer from dataObject() lives until the end of this statement, so the object
    // stays referenced throughout the call. The count goes straight into the base class's items,
    // where later stream requests find it.
    readFGD(dataObject().Get(), &buffer, &size, &items);
    result->data = reinterpret_cast<uintptr_t>(buffer);
    result->size = size;
    result->tymed = TYMED_HGLOBAL;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 16, traceMessageValues,
              "GetDataForFgd", size, items);
    return S_OK;
}

HRESULT DataObjectReaderDelegateForFgd::GetStreamForIndex(int32_t index, DataResult* result) {
    if (result == nullptr) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::FgdReaderDelegate, 17, traceMessage_s,
                  "GetStreamForIndex");
        return E_INVALIDARG;
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 18, traceMessageValues,
              "GetStreamForIndex", index);
    // While items is still 0, each index is refused as out of bounds.
    ComPtr<IStream> stream = getStreamForIndex(dataObject().Get(), items, index);
    IStream* handed = handToRegistry(std::move(stream), result);
    // The registry took no stream because the session has ended; the stream is already released,
    // so nothing is left to clean up.
    if (handed == nullptr) return E_FAIL;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 19, traceMessageValues,
              "GetStreamForIndex", static_cast<const void*>(handed));
    return S_OK;
}

// Writes buffer and size on success only, but count as soon as it has been read, so a call that
// throws can still have changed the count.
void DataObjectReaderDelegateForFgd::readFGD(IDataObject* object, void** buffer, uint32_t* size,
                                             uint32_t* count) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 20, traceMessage_s, "readFGD");
    if (object == nullptr) throw DataTransferException("pDataObj null.", 310, E_FAIL);
    FORMATETC format{};
    if (!getFormatEtcFromDataFormat(DataFormatFileGroupDescriptor, &format))
        throw DataTransferException("Fgd not supported.", 312, E_FAIL);
    HRESULT hr = object->QueryGetData(&format);
    if (FAILED(hr)) throw DataTransferException("QueryGetData for fgd failed.", 314, hr);
    STGMEDIUM medium{};
    hr = object->GetData(&format, &medium);
    if (FAILED(hr)) throw DataTransferException("GetData for fgd failed.", 311, hr);
    // Declared before the lock, and therefore destroyed after it: the memory is unlocked before
    // the medium is released. It also precedes the check of the medium's type, so an unexpected
    // medium is released too.
    const StgMediumOwner owner(medium);
    if (medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr)
        throw DataTransferException("GetData for fgd failed.", 311, DV_E_TYMED);
    const ScopedGlobalLock lock(medium.hGlobal);
    if (lock.data() == nullptr)
        throw DataTransferException("GlobalLock failed.", 317, hresultFromLastError());
    const auto* block = static_cast<const uint8_t*>(lock.data());
    // The block is the local source's: it is read only as far as it holds the count and the records it
    // announces.
    const uint64_t blockBytes = lock.size();
    // The count may be read only once the block is known to hold the header.
    if (blockBytes < file_group::kHeaderSize)
        throw DataTransferException("read fgd: block too short.", 318, E_FAIL);
    const uint32_t items = readU32(block);
    // The count is the delegate's from here on, also when the group turns out too big to describe.
    *count = items;
    // With a 4-byte count and 592-byte records, 2 items take 4 + 2 * 592 = 1188 bytes, while 0
    // items take 596 rather than 4.
    const uint64_t bytes = items == 0 ? EmptyGroupBytes : file_group::groupBytes(items);
    // Computed in 64 bits so that a huge count shows up here instead of wrapping to a small
    // allocation: 7255012 items still fit, one more does not.
    if (bytes > 0xFFFFFFFFull)
        throw DataTransferException("read fgd: cItems too big.", 318, ArithmeticOverflow);
    if (!file_group::holdsGroup(blockBytes, items))
        throw DataTransferException("read fgd: block too short.", 318, E_FAIL);
    auto* copy = static_cast<uint8_t*>(std::malloc(bytes));
    if (copy == nullptr) throw std::bad_alloc();
    // The two sizes matter for an empty group: a 4-byte block with count 0 gives 4 copied bytes
    // and 592 zeroed ones. Copying all 596 would read past the source's block.
    const uint64_t copied = bytes < blockBytes ? bytes : blockBytes;
    std::memcpy(copy, block, copied);
    std::memset(copy + copied, 0, bytes - copied);
    // The size of a group of i items is also the offset of record i: 4 for the first, 596 for the
    // second.
    for (uint32_t i = 0; i < items; ++i) {
        DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::FgdReaderDelegate, 21, traceMessageValues,
                  "readFGD", i,
                  toString(reinterpret_cast<const FILEDESCRIPTORW*>(copy + file_group::groupBytes(i))));
    }
    *buffer = copy;
    *size = static_cast<uint32_t>(bytes);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 22, traceMessage_s, "readFGD");
}

ComPtr<IStream> DataObjectReaderDelegateForFgd::getStreamForIndex(IDataObject* object, uint32_t count,
                                                                  int32_t index) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 23, traceMessage_s,
              "getStreamForIndex");
    // Compared in 64 bits, since a large unsigned count would turn negative as an int32_t. With
    // count 3, indexes 0 to 2 pass, and -1 and 3 are refused.
    if (index < 0 || static_cast<int64_t>(index) >= static_cast<int64_t>(count))
        throw DataTransferException("Dnd file format fgd: index out of bound.", 362, E_FAIL);
    FORMATETC format{};
    if (!getFormatEtcFromDataFormat(DataFormatFileContents, &format))
        throw DataTransferException("Fgd not supported.", 312, E_FAIL);
    // Asks about the format before the item's index is filled in; GetData below is the call that
    // names the item.
    HRESULT hr = object->QueryGetData(&format);
    if (FAILED(hr)) throw DataTransferException("QueryGetData failed.", 314, hr);
    format.lindex = index;
    STGMEDIUM medium{};
    hr = object->GetData(&format, &medium);
    // The pointers share one union, so the tymed bit decides which of them may be used. A success
    // without a usable pointer counts as a failure below.
    const bool isStream = (medium.tymed & TYMED_ISTREAM) != 0 && medium.pstm != nullptr;
    const bool isStorage = (medium.tymed & TYMED_ISTORAGE) != 0 && medium.pstg != nullptr;
    if (FAILED(hr) || (!isStream && !isStorage)) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::FgdReaderDelegate, 24, traceMessageValues,
                  "getStreamForIndex", static_cast<uint32_t>(hr), static_cast<const void*>(&medium),
                  static_cast<uint32_t>(medium.tymed));
        // No owner holds the medium yet, so one that was filled but is of no use must be released
        // by hand.
        if (SUCCEEDED(hr)) ReleaseStgMedium(&medium);
        throw DataTransferException("GetData for FILE_CONTENTS failed.", 361, failureOf(hr));
    }
    const StgMediumOwner owner(medium);
    // The owner drops the medium's reference on return, so the stream handed back needs a
    // reference of its own. A storage is copied anew for each request.
    ComPtr<IStream> stream = isStream ? ComPtr<IStream>(medium.pstm) : copyStorageToStream(medium.pstg);
    if (readerActiveStreams().isActiveStream(stream.Get())) {
        // The source handed out a stream that the server holds open already. This open gets one of its
        // own, with its own position and reference, so that closing either leaves the other as it was;
        // the one that is open is not even rewound. A stream that cannot be cloned is not opened twice.
        ComPtr<IStream> clone;
        hr = stream->Clone(clone.GetAddressOf());
        if (FAILED(hr) || !clone) {
            DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::FgdReaderDelegate, 33, traceMessage_su,
                      "getStreamForIndex", static_cast<uint32_t>(hr));
            throw DataTransferException("GetData for FILE_CONTENTS failed. Stream open already.", 361,
                                        failureOf(hr));
        }
        stream = std::move(clone);
    }
    const LARGE_INTEGER start{};
    // A source may hand over a stream at any position, and a clone starts where its original
    // stands, so both are rewound for the server to read from the first byte.
    stream->Seek(start, STREAM_SEEK_SET, nullptr);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::FgdReaderDelegate, 32, traceMessageValues,
              "getStreamForIndex", static_cast<const void*>(stream.Get()));
    return stream;
}
