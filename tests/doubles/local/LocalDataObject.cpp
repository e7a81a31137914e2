/*
 * Builds in-memory OLE data objects that stand in for drag-and-drop or clipboard sources. A source
 * is a list of offers, each pairing a FORMATETC with a function that makes a fresh medium when
 * GetData picks it. File lists come out as CF_HDROP blocks, while file groups pair a descriptor
 * block with per-index contents that arrive as streams or storages. Wrappers restrict what a
 * consumer may do: one refuses calls from foreign threads, another refuses seeking. Two
 * process-wide atomic counters record refused calls and live unseekable streams, so a test can
 * read them after the consumer has run.
 */
#include "doubles/local/LocalDataObject.h"

#include <shlobj.h>
#include <shlwapi.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <utility>

#include "client/ComObject.h"
#include "doubles/vdxfr/XfrContent.h"
#include "support/StreamStubs.h"

namespace local_source {
namespace {

// Registered format ids lie between 0xC000 and 0xFFFF, so the callers' cast to the 16-bit
// CLIPFORMAT loses nothing. The same name yields the same id in every process of the session.
UINT registered(const wchar_t* name) {
    return RegisterClipboardFormatW(name);
}

// The memory belongs to whoever receives the medium, so each request needs its own copy. A null
// return is turned into E_OUTOFMEMORY by the offers.
HGLOBAL globalCopy(const void* bytes, size_t size) {
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
    if (memory == nullptr) return nullptr;
    void* target = GlobalLock(memory);
    std::memcpy(target, bytes, size);
    GlobalUnlock(memory);
    return memory;
}

// Lays out a DROPFILES header followed by wide names, each with its terminator. One path of four
// characters gives 20 header bytes, 10 for the name and 2 for the closing null, 32 in all.
std::vector<uint8_t> dropFiles(const std::vector<std::wstring>& paths) {
    std::vector<uint8_t> block(sizeof(DROPFILES), 0);
    auto* header = reinterpret_cast<DROPFILES*>(block.data());
    // The header is filled before any name is appended, because an insert may move the vector's
    // storage and leave this pointer dangling.
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    for (const std::wstring& path : paths) {
        const auto* bytes = reinterpret_cast<const uint8_t*>(path.c_str());
        block.insert(block.end(), bytes, bytes + (path.size() + 1) * sizeof(wchar_t));
    }
    // The list ends with an empty name; an empty list still has two, as some readers skip the first.
    block.insert(block.end(), paths.empty() ? 4 : 2, 0);
    return block;
}

// One format of the object and how to produce its medium for an lindex.
struct Offer {
    // The tymed here may hold several bits; a request matches when it shares at least one of them.
    FORMATETC format;
    // Gets a medium that GetData has already cleared, and must set the tymed and the matching
    // handle or pointer itself.
    std::function<HRESULT(LONG lindex, STGMEDIUM* medium)> produce;
};

class DataObject final : public ComObject<IDataObject> {
public:
    explicit DataObject(std::vector<Offer> offers) : offers(std::move(offers)) {}

    // Clearing the medium leaves pUnkForRelease null, so the receiver frees the content through
    // ReleaseStgMedium. It also means an offer that fails leaves no stale handle behind.
    STDMETHODIMP GetData(FORMATETC* wanted, STGMEDIUM* medium) override {
        if (wanted == nullptr || medium == nullptr) return E_INVALIDARG;
        const Offer* offer = find(wanted);
        if (offer == nullptr) return DV_E_FORMATETC;
        *medium = STGMEDIUM{};
        return offer->produce(wanted->lindex, medium);
    }
    STDMETHODIMP GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    // The lindex is not looked at, so S_OK for file contents does not promise that GetData will
    // succeed for that index; a directory or an index out of range is refused only there.
    STDMETHODIMP QueryGetData(FORMATETC* wanted) override {
        return wanted != nullptr && find(wanted) != nullptr ? S_OK : DV_E_FORMATETC;
    }
    // The ptd is nulled although the call fails, as the IDataObject contract asks of
    // implementations that return an error here.
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out != nullptr) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    STDMETHODIMP SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    // Formats are listed in the order the offers were added, which a consumer may read as the
    // source's preference.
    STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        if (direction != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> formats;
        for (const Offer& offer : offers)
            formats.push_back(offer.format);
        return SHCreateStdEnumFmtEtc(static_cast<UINT>(formats.size()), formats.data(), out);
    }
    STDMETHODIMP DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    STDMETHODIMP DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    // The first match wins. Device and lindex are ignored, leaving the index to the offer's
    // produce function. The returned pointer stays valid because the offers are not changed after
    // construction.
    const Offer* find(const FORMATETC* wanted) const {
        for (const Offer& offer : offers) {
            if (offer.format.cfFormat == wanted->cfFormat && (offer.format.tymed & wanted->tymed) != 0 &&
                offer.format.dwAspect == wanted->dwAspect)
                return &offer;
        }
        return nullptr;
    }

    std::vector<Offer> offers;
};

// Shared by all thread-bound objects and atomic because the refused calls come from other threads,
// possibly at once.
std::atomic<int> refusedCalls{0};

// Forwards each IDataObject call to the wrapped object, but only on the thread that constructed
// the wrapper. A refused call never reaches the inner object and leaves the output arguments
// untouched.
class ThreadBoundObject final : public ComObject<IDataObject> {
public:
    explicit ThreadBoundObject(ComPtr<IDataObject> inner) : inner(std::move(inner)) {}

    STDMETHODIMP GetData(FORMATETC* wanted, STGMEDIUM* medium) override {
        return onOwnThread() ? inner->GetData(wanted, medium) : RPC_E_WRONG_THREAD;
    }
    STDMETHODIMP GetDataHere(FORMATETC* wanted, STGMEDIUM* medium) override {
        return onOwnThread() ? inner->GetDataHere(wanted, medium) : RPC_E_WRONG_THREAD;
    }
    STDMETHODIMP QueryGetData(FORMATETC* wanted) override {
        return onOwnThread() ? inner->QueryGetData(wanted) : RPC_E_WRONG_THREAD;
    }
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override {
        return onOwnThread() ? inner->GetCanonicalFormatEtc(in, out) : RPC_E_WRONG_THREAD;
    }
    STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override {
        return onOwnThread() ? inner->SetData(format, medium, release) : RPC_E_WRONG_THREAD;
    }
    STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override {
        return onOwnThread() ? inner->EnumFormatEtc(direction, out) : RPC_E_WRONG_THREAD;
    }
    STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override {
        return onOwnThread() ? inner->DAdvise(format, flags, sink, connection) : RPC_E_WRONG_THREAD;
    }
    STDMETHODIMP DUnadvise(DWORD connection) override {
        return onOwnThread() ? inner->DUnadvise(connection) : RPC_E_WRONG_THREAD;
    }
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA** out) override {
        return onOwnThread() ? inner->EnumDAdvise(out) : RPC_E_WRONG_THREAD;
    }

private:
    // Counts as well as checks, so it must run exactly once per forwarded call; a second check in
    // the same method would count one refusal twice.
    bool onOwnThread() const {
        if (GetCurrentThreadId() == owner) return true;
        ++refusedCalls;
        return false;
    }

    // Set during construction, so the creating thread becomes the owner, not the first thread that
    // calls.
    const DWORD owner = GetCurrentThreadId();
    ComPtr<IDataObject> inner;
};

// Rises in the constructor and falls in the destructor, so a value above zero after a consumer has
// finished means some reference is still held.
std::atomic<int> unseekableAlive{0};

// A stream that reads and stats like the one it wraps but cannot seek.
class UnseekableStream final : public StreamStubs<ComObject<IStream>> {
public:
    explicit UnseekableStream(IStream* inner) : inner(inner) { ++unseekableAlive; }
    ~UnseekableStream() { --unseekableAlive; }
    STDMETHODIMP Read(void* bytes, ULONG cb, ULONG* read) override { return inner->Read(bytes, cb, read); }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    STDMETHODIMP Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
    STDMETHODIMP Commit(DWORD) override { return S_OK; }
    STDMETHODIMP Stat(STATSTG* status, DWORD flag) override { return inner->Stat(status, flag); }

private:
    ComPtr<IStream> inner;
};

// The block is built once and captured by value, so the offer does not depend on the caller's
// paths staying alive. Every request copies it into new global memory.
Offer hdropOffer(const std::vector<std::wstring>& paths) {
    const std::vector<uint8_t> block = dropFiles(paths);
    return Offer{FORMATETC{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                 [block](LONG, STGMEDIUM* medium) {
                     medium->tymed = TYMED_HGLOBAL;
                     medium->hGlobal = globalCopy(block.data(), block.size());
                     return medium->hGlobal != nullptr ? S_OK : E_OUTOFMEMORY;
                 }};
}

// Creates a compound file in memory with the bytes in one stream named "contents". The TRUE lets
// the lock bytes free their memory on last release, and the storage keeps them alive after this
// function returns. On failure the output is not written.
HRESULT storageWith(const std::string& bytes, IStorage** out) {
    ComPtr<ILockBytes> lockBytes;
    HRESULT hr = CreateILockBytesOnHGlobal(nullptr, TRUE, lockBytes.GetAddressOf());
    ComPtr<IStorage> storage;
    if (SUCCEEDED(hr))
        hr = StgCreateDocfileOnILockBytes(
            lockBytes.Get(), STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, storage.GetAddressOf());
    ComPtr<IStream> stream;
    if (SUCCEEDED(hr))
        hr = storage->CreateStream(L"contents", STGM_CREATE | STGM_SHARE_EXCLUSIVE | STGM_READWRITE, 0, 0,
                                   stream.GetAddressOf());
    ULONG written = 0;
    // Empty content skips the write but still leaves a stream of length zero, so a reader finds
    // the name.
    if (SUCCEEDED(hr) && !bytes.empty())
        hr = stream->Write(bytes.data(), static_cast<ULONG>(bytes.size()), &written);
    // The stream was opened exclusively, and while it is open another OpenStream of the same name
    // is refused. It is closed before the storage is handed over.
    stream.Reset();
    if (SUCCEEDED(hr)) hr = storage->Commit(STGC_DEFAULT);
    if (SUCCEEDED(hr)) *out = storage.Detach();
    return hr;
}

// The contents of a generated item: read-only, seekable, its size known.
class GeneratedStream final : public StreamStubs<ComObject<IStream>> {
public:
    GeneratedStream(uint32_t file, uint64_t size) : file(file), size(size) {}

    // With size 10 and position 8, a request for 4 bytes delivers 2, moves to 10 and returns
    // S_FALSE. A position beyond the size counts as nothing left, which keeps the unsigned
    // subtraction from wrapping round.
    STDMETHODIMP Read(void* buffer, ULONG cb, ULONG* read) override {
        if (buffer == nullptr) return STG_E_INVALIDPOINTER;
        const uint64_t left = position < size ? size - position : 0;
        const ULONG n = static_cast<ULONG>(cb < left ? cb : left);
        xfrcontent::generate(file, position, buffer, n);
        position += n;
        if (read != nullptr) *read = n;
        return n < cb ? S_FALSE : S_OK;
    }
    STDMETHODIMP Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
    // With size 100, a move of -30 from the end lands at 70. A target before the start is refused
    // and the position kept; one beyond the end is accepted, and later reads there deliver
    // nothing.
    STDMETHODIMP Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* newPosition) override {
        int64_t base = 0;
        if (origin == STREAM_SEEK_CUR) {
            base = static_cast<int64_t>(position);
        } else if (origin == STREAM_SEEK_END) {
            base = static_cast<int64_t>(size);
        } else if (origin != STREAM_SEEK_SET) {
            return STG_E_INVALIDFUNCTION;
        }
        if (base + move.QuadPart < 0) return STG_E_INVALIDFUNCTION;
        position = static_cast<uint64_t>(base + move.QuadPart);
        if (newPosition != nullptr) newPosition->QuadPart = position;
        return S_OK;
    }
    // The name stays null whatever flag was passed, so the caller has no string to free.
    STDMETHODIMP Stat(STATSTG* st, DWORD) override {
        if (st == nullptr) return STG_E_INVALIDPOINTER;
        *st = STATSTG{};
        st->type = STGTY_STREAM;
        st->cbSize.QuadPart = size;
        return S_OK;
    }

private:
    const uint32_t file;
    const uint64_t size;
    uint64_t position = 0;
};

} // namespace

ComPtr<IDataObject> fileListObject(const std::vector<std::wstring>& paths) {
    return makeComObject<DataObject>(std::vector<Offer>{hdropOffer(paths)});
}

ComPtr<IDataObject> boundToThisThread(ComPtr<IDataObject> object) {
    return makeComObject<ThreadBoundObject>(std::move(object));
}

// The total covers all bound objects since the process started and is not reset here, so a test
// should compare values from before and after.
int wrongThreadCalls() {
    return refusedCalls.load();
}

int unseekableStreamsAlive() {
    return unseekableAlive.load();
}

// The block is a four-byte count followed directly by one fixed-size record per item, in item
// order. That order matters, because the record's index is the lindex used to ask for the
// contents.
std::vector<uint8_t> descriptorFor(const std::vector<GroupItem>& items) {
    std::vector<uint8_t> block(4 + sizeof(FILEDESCRIPTORW) * items.size(), 0);
    auto* group = reinterpret_cast<FILEGROUPDESCRIPTORW*>(block.data());
    group->cItems = static_cast<UINT>(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        FILEDESCRIPTORW& record = group->fgd[i];
        record.dwFlags = FD_ATTRIBUTES | FD_FILESIZE | FD_UNICODE;
        record.dwFileAttributes = items[i].directory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        // A non-zero generated size takes precedence over the stored bytes.
        const uint64_t size = items[i].generatedSize != 0 ? items[i].generatedSize : items[i].bytes.size();
        // The size is split into two 32-bit halves: 5 GiB, 0x140000000, becomes high 1 and low
        // 0x40000000.
        record.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        record.nFileSizeLow = static_cast<DWORD>(size);
        // Copies at most 259 characters plus the terminator, so a longer name is cut to fit the
        // record.
        lstrcpynW(record.cFileName, items[i].name.c_str(), MAX_PATH);
    }
    return block;
}

// Offers the descriptor first, then the contents, then optionally a file list. The options can
// make the descriptor disagree with the items, while the contents offer keeps working from the
// real ones.
ComPtr<IDataObject> fileGroupObject(const std::vector<GroupItem>& items, const GroupOptions& options) {
    std::vector<uint8_t> descriptor = descriptorFor(items);
    // Cuts off half of the last record and leaves the count as it was. There must be at least one
    // item, since the count alone is shorter than half a record.
    if (options.truncateDescriptor) descriptor.resize(descriptor.size() - sizeof(FILEDESCRIPTORW) / 2);
    // Overwrites only the leading count; the records stay. A negative value keeps the true number,
    // and zero is a valid announcement.
    if (options.announcedItems >= 0) {
        const auto announced = static_cast<uint32_t>(options.announcedItems);
        std::memcpy(descriptor.data(), &announced, sizeof announced);
    }
    std::vector<Offer> offers;
    offers.push_back(Offer{FORMATETC{static_cast<CLIPFORMAT>(registered(L"FileGroupDescriptorW")), nullptr,
                                     DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
                           [descriptor, described = options.whenDescribed](LONG, STGMEDIUM* medium) {
                               // Runs on every request for the descriptor, before its medium is
                               // made, so a test can act between the request and the answer.
                               if (described) described();
                               medium->tymed = TYMED_HGLOBAL;
                               medium->hGlobal = globalCopy(descriptor.data(), descriptor.size());
                               return medium->hGlobal != nullptr ? S_OK : E_OUTOFMEMORY;
                           }});
    std::vector<ComPtr<IStream>> shared;
    // Streams are made up front and one copy of the list goes to the caller, another into the
    // contents offer. Directories and storage items without a generated size keep a null entry, so
    // indexes still line up with the items.
    if (options.sameStreamEveryTime != nullptr) {
        for (size_t i = 0; i < items.size(); ++i) {
            ComPtr<IStream> stream;
            if (items[i].generatedSize != 0) {
                stream = makeComObject<GeneratedStream>(static_cast<uint32_t>(i), items[i].generatedSize);
            } else if (!items[i].directory && !items[i].asStorage &&
                       SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, stream.GetAddressOf()))) {
                ULONG written = 0;
                // Writing leaves this stream positioned at its end, whereas a generated one starts
                // at zero.
                stream->Write(items[i].bytes.data(), static_cast<ULONG>(items[i].bytes.size()), &written);
            }
            shared.push_back(stream);
        }
        *options.sameStreamEveryTime = shared;
    }
    offers.push_back(Offer{FORMATETC{static_cast<CLIPFORMAT>(registered(L"FileContents")), nullptr,
                                     DVASPECT_CONTENT, -1, TYMED_ISTREAM | TYMED_ISTORAGE},
                           [items, shared](LONG lindex, STGMEDIUM* medium) -> HRESULT {
                               // The negative test comes first, as the cast would turn -1 into a
                               // huge index. A request without a specific index therefore gets
                               // DV_E_LINDEX.
                               if (lindex < 0 || static_cast<size_t>(lindex) >= items.size())
                                   return DV_E_LINDEX;
                               const GroupItem& item = items[static_cast<size_t>(lindex)];
                               if (item.directory) return DV_E_FORMATETC;
                               // Repeated requests get the same object, so they also share one
                               // read position. Null entries fall through to the cases below, and
                               // the unseekable option has no effect on a shared stream.
                               if (!shared.empty() && shared[static_cast<size_t>(lindex)]) {
                                   medium->tymed = TYMED_ISTREAM;
                                   medium->pstm = shared[static_cast<size_t>(lindex)].Get();
                                   // The medium needs a reference of its own, because the receiver
                                   // releases one while the offer keeps holding the stream.
                                   medium->pstm->AddRef();
                                   return S_OK;
                               }
                               // Tested before asStorage, so an item with both set arrives as a
                               // stream.
                               if (item.generatedSize != 0) {
                                   medium->tymed = TYMED_ISTREAM;
                                   medium->pstm =
                                       new GeneratedStream(static_cast<uint32_t>(lindex), item.generatedSize);
                                   return S_OK;
                               }
                               if (item.asStorage) {
                                   medium->tymed = TYMED_ISTORAGE;
                                   return storageWith(item.bytes, &medium->pstg);
                               }
                               medium->tymed = TYMED_ISTREAM;
                               medium->pstm =
                                   SHCreateMemStream(reinterpret_cast<const BYTE*>(item.bytes.data()),
                                                     static_cast<UINT>(item.bytes.size()));
                               if (medium->pstm == nullptr) return E_OUTOFMEMORY;
                               // A source may hand out its stream at any position.
                               LARGE_INTEGER end{};
                               medium->pstm->Seek(end, STREAM_SEEK_END, nullptr);
                               // Wrapping comes after the seek, which the wrapper would refuse.
                               // Such a stream therefore stays at its end: Stat reports the size,
                               // but reads deliver no bytes.
                               if (item.unseekable) {
                                   IStream* inner = medium->pstm;
                                   medium->pstm = new UnseekableStream(inner);
                                   // The wrapper holds its own reference, so the one from
                                   // SHCreateMemStream is given back; otherwise the inner stream
                                   // would outlive the wrapper.
                                   inner->Release();
                               }
                               return S_OK;
                           }});
    if (options.alsoFileList) offers.push_back(hdropOffer(options.fileListPaths));
    return makeComObject<DataObject>(std::move(offers));
}

// Reads back the stream name that storageWith writes. Failures to open or measure it come back as
// marker text, so a comparison with expected content shows which step failed.
std::string readStorageContents(IStorage* storage) {
    ComPtr<IStream> stream;
    if (FAILED(storage->OpenStream(L"contents", nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, 0,
                                   stream.GetAddressOf())))
        return "<no stream>";
    STATSTG status{};
    if (FAILED(stream->Stat(&status, STATFLAG_NONAME))) return "<no size>";
    std::string bytes;
    char chunk[4096];
    // A 5000-byte stream gives 4096, then 904, then one more read of zero bytes that ends the
    // loop. The comparison allows equality so that this extra read can reveal surplus data. A
    // failed read ends the loop too, and what came before it is returned.
    ULONG read = 0;
    // To the end, or until more than its size came.
    while (bytes.size() <= status.cbSize.QuadPart && SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) &&
           read > 0)
        bytes.append(chunk, read);
    return bytes;
}

} // namespace local_source
