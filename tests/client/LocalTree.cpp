/*
 * Gives tests real files on disk whose content can be checked byte for byte. The constructor makes
 * a fresh root folder, the other methods create or alter items at paths relative to it, and the
 * destructor takes links and root away again. A step that fails throws, so a test doesn't go on
 * with half a tree.
 */
#include "client/LocalTree.h"

#include <shellapi.h>
#include <winioctl.h>

#include <atomic>
#include <stdexcept>
#include <vector>

#include "host/DropSink.h"
#include "host/FolderLinks.h"

namespace client_tests {

// A byte depends only on its absolute offset, so any slice can be checked alone: patternBytes(3,
// 4000).substr(1000, 1000) equals patternBytes(1003, 1000).
std::string patternBytes(uint64_t offset, size_t length) {
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; ++i)
        bytes[i] = static_cast<char>(patternByte(offset + i));
    return bytes;
}

LocalTree::LocalTree() {
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    // The process id separates concurrent test processes, the counter the trees within one.
    // GetTempPathW's result already ends in a backslash.
    root_ = std::wstring(temp) + L"vdtow-tree-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter++);
    // CreateDirectoryW fails on an existing folder, so a leftover under a reused process id must
    // go first.
    host::removeTree(root_);
    if (!CreateDirectoryW(root_.c_str(), nullptr)) throw std::runtime_error("cannot create the test tree");
}

LocalTree::~LocalTree() {
    for (const std::wstring& link : links_)
        host::removeFolderLink(link);
    host::removeTree(root_);
}

// Creates only the last component: make "d" before "d\\a.txt".
void LocalTree::folder(const std::wstring& relative) const {
    if (!CreateDirectoryW(path(relative).c_str(), nullptr))
        throw std::runtime_error("cannot create a folder");
}

void LocalTree::file(const std::wstring& relative, const std::string& bytes) const {
    HANDLE file = CreateFileW(path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a file");
    DWORD written = 0;
    // Empty content skips the write, and `written` stays 0 to match.
    const BOOL ok =
        bytes.empty() || WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    if (!ok || written != bytes.size()) throw std::runtime_error("cannot write a file");
}

void LocalTree::folderLink(const std::wstring& relative, const std::wstring& target) const {
    // Recorded before it is made, so the destructor also tries a link whose making failed midway.
    links_.push_back(path(relative));
    if (!host::makeFolderLink(links_.back(), target)) throw std::runtime_error("cannot make a folder link");
}

void LocalTree::setLastWriteTime(const std::wstring& relative, uint64_t ticks) const {
    // Backup semantics: a folder opens too.
    HANDLE item = CreateFileW(path(relative).c_str(), FILE_WRITE_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (item == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open an item for its time");
    // Low half first: ticks 0x100000002 become {2, 1}.
    const FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    const BOOL ok = SetFileTime(item, nullptr, nullptr, &time);
    CloseHandle(item);
    if (!ok) throw std::runtime_error("cannot set an item's time");
}

// `tail` must not exceed `size`, or the unsigned subtraction wraps. With size 5368709120 and tail
// 65536, writing starts at 5368643584.
void LocalTree::sparseFile(const std::wstring& relative, uint64_t size, uint32_t tail) const {
    HANDLE file = CreateFileW(path(relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot create a file");
    DWORD ignored = 0;
    // The result is ignored: without sparse support the file reads the same and only takes more
    // disk space.
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size - tail);
    const std::string bytes = patternBytes(size - tail, tail);
    DWORD written = 0;
    const BOOL ok = SetFilePointerEx(file, at, nullptr, FILE_BEGIN) &&
                    WriteFile(file, bytes.data(), tail, &written, nullptr) && written == tail;
    CloseHandle(file);
    if (!ok) throw std::runtime_error("cannot write a sparse file");
}

// A failed open yields a marker text instead of throwing; a read error ends the loop and returns
// the bytes so far.
std::string readFile(const std::wstring& path) {
    HANDLE file =
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return "<cannot open>";
    std::string bytes;
    char chunk[65536];
    DWORD read = 0;
    while (ReadFile(file, chunk, sizeof chunk, &read, nullptr) && read > 0)
        bytes.append(chunk, read);
    CloseHandle(file);
    return bytes;
}

} // namespace client_tests
