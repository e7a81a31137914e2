// The walk of a dropped directory. Its trace lines belong to the file utilities.
#include <windows.h>

#include "client/ClientExceptions.h"
#include "client/HResult.h"
#include "client/data/FileUtilities.h"
#include "client/data/HdropFileLists.h"
#include "client/data/ReparsePoints.h"
#include "client/data/records/FileGroupLayout.h"
#include "diagnostics/Trace.h"

namespace {

constexpr HRESULT PathTooLong = static_cast<HRESULT>(0x80010135);

// Closes the search on every way out of walk, including an exception thrown at a deeper level.
struct FindHandle {
    HANDLE handle;
    ~FindHandle() {
        if (handle != INVALID_HANDLE_VALUE) FindClose(handle);
    }
};

// True for the directory's links to itself and its parent, which would otherwise send the walk
// round without end. A directory named ".x" is not matched.
bool isDotEntry(const WIN32_FIND_DATAW& data) {
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return false;
    const wchar_t* n = data.cFileName;
    return (n[0] == L'.' && n[1] == L'\0') || (n[0] == L'.' && n[1] == L'.' && n[2] == L'\0');
}

// `prefix` is the directory with its trailing backslash; the same buffer grows and shrinks as the walk
// descends, so a deep tree costs no copy per level.
uint32_t walk(std::wstring& prefix, FileList& files, const std::shared_ptr<const FileRoot>& root) {
    const size_t prefixLength = prefix.size();
    // The pattern is never cut: a cut pattern would enumerate another directory.
    prefix.push_back(L'*');
    WIN32_FIND_DATAW data;
    FindHandle search{FindFirstFileExW(prefix.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH)};
    prefix.resize(prefixLength);
    if (search.handle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::FileUtilities, 10, traceMessageValues,
                  "getFilesRecursive", static_cast<uint32_t>(error), errorMessage(error));
        throw DataTransferException("FindFirstFile failed.", 341, hresultFromError(error));
    }
    for (;;) {
        if (!isDotEntry(data)) {
            const size_t nameLength = wcslen(data.cFileName);
            if (nameLength + prefixLength >= file_group::kNameChars)
                throw DataTransferException("Path too long.", 342, PathTooLong);
            FileDetail& entry = files.emplace_back();
            entry.attributes = data.dwFileAttributes;
            entry.lastWriteTime = data.ftLastWriteTime;
            entry.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
            entry.path.reserve(prefixLength + nameLength);
            entry.path.assign(prefix).append(data.cFileName, nameLength);
            entry.root = root;
            // A link is listed as an empty folder, so that the server gets only what lies inside the tree
            // the user dropped.
            if (walkDescendsInto(entry.attributes, data.dwReserved0)) {
                prefix.append(data.cFileName, nameLength).push_back(L'\\');
                const uint32_t result = walk(prefix, files, root);
                prefix.resize(prefixLength);
                if (result != 0) return result;
            }
        }
        if (!FindNextFileW(search.handle, &data)) {
            const DWORD error = GetLastError();
            if (error == ERROR_NO_MORE_FILES) return 0;
            DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::FileUtilities, 11, traceMessageValues,
                      "getFilesRecursive", static_cast<uint32_t>(error), errorMessage(error));
            return error;
        }
    }
}

} // namespace

// Appends what lies under the directory, but no entry for the directory itself.
uint32_t getFilesRecursive(const std::wstring& directory, FileList& files,
                           const std::shared_ptr<const FileRoot>& root) {
    std::wstring prefix = directory;
    // "C:\a" gains a backslash and "C:\" stays as it is, since walk appends names directly to the
    // prefix.
    if (prefix.empty() || prefix.back() != L'\\') prefix.push_back(L'\\');
    return walk(prefix, files, root);
}
