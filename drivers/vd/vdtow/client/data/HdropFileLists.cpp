/*
 * Turns a CF_HDROP drop into a flat list of entries, and that list into a file group descriptor.
 * filesFromHDrop takes the medium from the data object, stats each dropped path and lets
 * getFilesRecursive append the contents of directories. Entries found under one dropped item share
 * its FileRoot, and descriptorName later uses that root to shorten the full path to a relative
 * name. createStreamFromFileDetail opens an entry by its full path, independently of the
 * descriptor. Failures are thrown, so a caller gets a complete list or none.
 */
#include "client/data/HdropFileLists.h"

#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "client/ClientExceptions.h"
#include "client/DataFormats.h"
#include "client/HResult.h"
#include "client/data/FileUtilities.h"
#include "client/data/records/FileGroupLayout.h"
#include "diagnostics/Trace.h"

namespace {

constexpr HRESULT PathTooLong = static_cast<HRESULT>(0x80010135);
constexpr HRESULT ArithmeticOverflow = static_cast<HRESULT>(0x80070216);

// The global memory of a CF_HDROP medium, locked while the list is read, then given back as
// ReleaseStgMedium would give back a TYMED_HGLOBAL medium.
class HGlobalObject {
public:
    // Expects a block that is already locked and takes over both the lock and the medium's
    // ownership.
    HGlobalObject(HGLOBAL memory, IUnknown* releaseObject) : memory(memory), releaseObject(releaseObject) {}
    // The unlock comes first, since the block may be gone after either branch. With a release
    // object its provider decides the block's fate, so GlobalFree must not be called as well.
    ~HGlobalObject() {
        if (memory == nullptr) return;
        GlobalUnlock(memory);
        if (releaseObject != nullptr) {
            DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::HdropFileLists, 11, traceMessage_s,
                      "~HGlobalObject");
            releaseObject->Release();
        } else {
            DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::HdropFileLists, 10, traceMessage_s,
                      "~HGlobalObject");
            GlobalFree(memory);
        }
    }
    HGlobalObject(const HGlobalObject&) = delete;
    HGlobalObject& operator=(const HGlobalObject&) = delete;

private:
    HGLOBAL memory;
    // Null means that the block itself is ours to free.
    IUnknown* releaseObject;
};

// Counts 100-nanosecond ticks from 1601: second 0 gives 116444736000000000, and second -1 gives
// 10000000 less. The casts split the sum into its low and high halves.
FILETIME fileTimeFromUnixTime(int64_t seconds) {
    const uint64_t ticks = static_cast<uint64_t>(116444736000000000ll + seconds * 10000000ll);
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

} // namespace

// For "C:\docs\a.txt" the directory is "C:\docs\" and the name stays empty. For "C:\" the
// directory is "C:\" and the name "C"; for "\\server\share\" the name is "share".
std::shared_ptr<const FileRoot> fileRootOf(const std::wstring& path) {
    auto root = std::make_shared<FileRoot>();
    const size_t slash = path.find_last_of(L'\\');
    // Without a backslash there is no directory to strip, and descriptorName then gives the whole
    // path.
    if (slash == std::wstring::npos) return root;
    root->directory = path.substr(0, slash + 1);
    // A trailing backslash means that the directory prefix covers the whole path, which would
    // leave nothing for the descriptor to show.
    if (slash + 1 == path.size()) {
        std::wstring trimmed = path.substr(0, slash);
        const size_t previous = trimmed.find_last_of(L'\\');
        std::wstring last = previous == std::wstring::npos ? trimmed : trimmed.substr(previous + 1);
        std::erase(last, L':');
        // A path of a single backslash leaves no component, hence the fixed name.
        root->name = last.empty() ? std::wstring(L"root") : last;
    }
    return root;
}

namespace {

FileDetail droppedItem(const std::wstring& path) {
    struct _stat64 status {};
    // Throws when the item cannot be read, so one unreadable dropped item ends the whole list.
    fileStat(path.c_str(), &status);
    FileDetail entry;
    entry.path = path;
    entry.root = fileRootOf(path);
    // A dropped item's time is the stat's, in whole seconds, never cut to 32 bits.
    entry.lastWriteTime = fileTimeFromUnixTime(status.st_mtime);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // Preferred for the size, and the only source of the attributes. If it fails, the attributes
    // keep their default and the stat supplies the size.
    if (GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
        entry.attributes = data.dwFileAttributes;
        entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    } else {
        entry.size = static_cast<uint64_t>(status.st_size);
    }
    return entry;
}

} // namespace

// The view points into the entry's path or into `scratch`, so it holds only while the entry lives
// and until `scratch` is used again. With root directory "C:\" and name "C", "C:\sub\f.txt"
// becomes "C\sub\f.txt" and "C:\" itself becomes "C".
std::wstring_view descriptorName(const FileDetail& entry, std::wstring& scratch) {
    const FileRoot* root = entry.root.get();
    std::wstring_view rest = entry.path;
    if (root != nullptr && rest.starts_with(root->directory)) rest.remove_prefix(root->directory.size());
    if (root == nullptr || root->name.empty()) return rest;
    scratch.assign(root->name);
    if (!rest.empty()) scratch.append(L"\\").append(rest);
    return scratch;
}

FileList getFilesFromDataObject(IDataObject* object, uint32_t* size, void** buffer) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropFileLists, 12, traceMessage_s,
              "getFilesFromDataObject");
    FileList files = filesFromHDrop(object);
    // The outputs are written only at the end of a successful build, so an exception leaves the
    // caller nothing to free.
    if (!files.empty()) createFGDFromFileDetails(files, size, buffer);
    return files;
}

FileList filesFromHDrop(IDataObject* object) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropFileLists, 13, traceMessage_s,
              "filesFromHDrop");
    if (object == nullptr) throw DataTransferException("DataObject null.", 310, E_INVALIDARG);
    FORMATETC format{};
    if (!getFormatEtcFromDataFormat(DataFormatHDrop, &format))
        throw DataTransferException("HDrop not supported.", 312, E_FAIL);
    HRESULT hr = object->QueryGetData(&format);
    if (FAILED(hr)) throw DataTransferException("Clipboard not HDrop.", 315, hr);
    STGMEDIUM medium{};
    hr = object->GetData(&format, &medium);
    if (FAILED(hr)) throw DataTransferException("failed in GetData from clipboard.", 311, hr);
    // A medium of another kind holds no global memory to lock.
    if (medium.tymed != TYMED_HGLOBAL || medium.hGlobal == nullptr) {
        // GetData succeeded, so the medium is ours and must be given back before throwing.
        ReleaseStgMedium(&medium);
        throw DataTransferException("failed in GetData from clipboard.", 311, DV_E_TYMED);
    }
    if (GlobalLock(medium.hGlobal) == nullptr) {
        ReleaseStgMedium(&medium);
        throw DataTransferException("GlobalLock failed.", 317, E_FAIL);
    }
    // From here the holder alone gives the medium back, also when the loop throws. A
    // ReleaseStgMedium after this point would free it twice.
    const HGlobalObject holder(medium.hGlobal, medium.pUnkForRelease);
    const auto drop = static_cast<HDROP>(medium.hGlobal);

    // Index 0xFFFFFFFF asks for the number of files instead of a name.
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::HdropFileLists, 14, traceMessage_su, "filesFromHDrop",
              count);
    FileList files;
    for (UINT i = 0; i < count; ++i) {
        // A path that does not fit the descriptor is refused: cut, it would name another file or none.
        const UINT length = DragQueryFileW(drop, i, nullptr, 0);
        // An empty name names no file (Wine counts an empty list as one empty name).
        if (length == 0) continue;
        // The length leaves out the terminator, so a name may have at most kNameChars - 1
        // characters.
        if (length >= file_group::kNameChars) throw DataTransferException("Path too long.", 342, PathTooLong);
        // DragQueryFileW also writes a terminator: a path of 10 characters needs a buffer of 11,
        // and the returned 10 then trims it.
        std::wstring path(length + 1, L'\0');
        path.resize(DragQueryFileW(drop, i, path.data(), length + 1));
        // Added before its contents, which keeps each directory ahead of what it holds.
        files.push_back(droppedItem(path));
        if (PathIsDirectoryW(path.c_str())) {
            // A copy of the pointer, not a reference into the list: the recursion appends to
            // `files`, which may move its entries.
            const std::shared_ptr<const FileRoot> root = files.back().root;
            // A nonzero result discards everything gathered so far, because the exception leaves
            // without the list.
            const uint32_t result = getFilesRecursive(path, files, root);
            if (result != 0)
                throw DataTransferException("Failed to retrieve directory files recursively.", 340,
                                            hresultFromError(result));
        }
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropFileLists, 15, traceMessage_s,
              "filesFromHDrop");
    return files;
}

// Works in two steps: the block is sized from the entry count, then each entry is written to the
// slot of its index, so descriptor i matches files[i].
void createFGDFromFileDetails(const FileList& files, uint32_t* size, void** buffer) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropFileLists, 16, traceMessage_s,
              "createFGDFromFileDetails");
    // Its size is a u32: a longer list cannot be described, and its size must not wrap.
    if (files.size() > file_group::kMaxItems)
        throw DataTransferException("File list too big.", 318, ArithmeticOverflow);
    // The limit check above makes both narrowing casts lossless. Two entries need 4 + 592 x 2 =
    // 1188 bytes.
    const auto count = static_cast<uint32_t>(files.size());
    const auto bytes = static_cast<uint32_t>(file_group::groupBytes(count));
    // Zeroed, so bytes that no writer touches stay 0. It comes from calloc because the caller
    // frees it with free, and the unique_ptr covers the throw inside the loop.
    std::unique_ptr<uint8_t, decltype(&std::free)> group(static_cast<uint8_t*>(std::calloc(bytes, 1)),
                                                         &std::free);
    if (!group) throw std::bad_alloc();
    file_group::writeCount(group.get(), count);
    std::wstring scratch;
    for (uint32_t i = 0; i < count; ++i) {
        const FileDetail& entry = files[i];
        file_group::LocalItem item;
        item.attributes = entry.attributes;
        item.lastWriteTime = (static_cast<uint64_t>(entry.lastWriteTime.dwHighDateTime) << 32) |
                             entry.lastWriteTime.dwLowDateTime;
        item.size = entry.size;
        // The name may live in `scratch`, so it has to be written out before the next round reuses
        // that buffer.
        const std::wstring_view name = descriptorName(entry, scratch);
        item.name = reinterpret_cast<const char16_t*>(name.data());
        item.nameLength = name.size();
        // Checked again here because entries added by the recursion never passed the length check
        // in filesFromHDrop.
        if (item.nameLength >= file_group::kNameChars)
            throw DataTransferException("Path too long.", 342, PathTooLong);
        file_group::writeLocalItem(group.get(), i, item);
    }
    *size = bytes;
    *buffer = group.release();
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropFileLists, 17, traceMessageValues,
              "createFGDFromFileDetails", bytes, toString(static_cast<const FILEGROUPDESCRIPTORW*>(*buffer)));
}

ComPtr<IStream> createStreamFromFileDetail(const FileDetail* entry) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropFileLists, 18, traceMessage_s,
              "createStreamFromFileDetail");
    ComPtr<IStream> stream;
    // Stands as the error when there is no entry to open.
    HRESULT hr = E_INVALIDARG;
    if (entry != nullptr)
        hr = SHCreateStreamOnFileEx(entry->path.c_str(), STGM_READ, FILE_ATTRIBUTE_NORMAL, FALSE, nullptr,
                                    stream.GetAddressOf());
    // Anything but S_OK, or S_OK without a stream, counts as a failure. The code may then be a
    // success value, which is why it passes through failureOf before it is thrown.
    if (hr != S_OK || !stream) {
        hr = failureOf(hr);
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::HdropFileLists, 19, traceMessageValues,
                  "createStreamFromFileDetail", static_cast<uint32_t>(hr),
                  entry != nullptr ? entry->path.c_str() : static_cast<const wchar_t*>(nullptr));
        throw DataTransferException("SHCreateStreamOnFileEx failed", 343, hr);
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::HdropFileLists, 20, traceMessageValues,
              "createStreamFromFileDetail", static_cast<uint32_t>(S_OK), static_cast<IStream*>(stream.Get()));
    return stream;
}
