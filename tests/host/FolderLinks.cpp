#include "host/FolderLinks.h"

#include <windows.h>

#include <chrono>
#include <vector>

#include "host/PollUntil.h"

namespace host {
namespace {

using namespace std::chrono_literals;

bool isFolderLink(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The Unix path of a Windows path, through the export that only Wine's kernel32 has; empty elsewhere.
std::wstring unixPath(const std::wstring& path) {
    using UnixFileName = char*(CDECL*)(const wchar_t*);
    const auto toUnix = reinterpret_cast<UnixFileName>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (toUnix == nullptr) return {};
    char* name = toUnix(path.c_str());
    if (name == nullptr) return {};
    const int length = MultiByteToWideChar(CP_UTF8, 0, name, -1, nullptr, 0);
    std::wstring wide(length > 0 ? length - 1 : 0, L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, name, -1, wide.data(), length);
    HeapFree(GetProcessHeap(), 0, name);
    return wide;
}

std::wstring quoted(const std::wstring& text) {
    return L"\"" + text + L"\"";
}

} // namespace

bool startUnixProgram(const wchar_t* program, const std::wstring& arguments) {
    std::wstring command =
        std::wstring(program).substr(std::wstring(program).rfind(L'\\') + 1) + L" " + arguments;
    std::vector<wchar_t> line(command.begin(), command.end());
    line.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    // Wine 8 starts a program of the Unix side without a process handle, and leaves the thread handle and
    // the ids as its stack held them: those of an earlier start, whose thread handle was closed since and
    // may be another object of this process now. Such a start gives nothing to close.
    if (process.hProcess == nullptr) return true;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

bool makeFolderLink(const std::wstring& link, const std::wstring& target) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) && isFolderLink(link))
        return true;
    const std::wstring from = unixPath(link), to = unixPath(target);
    if (from.empty() || to.empty()) return false;
    return startUnixProgram(L"Z:\\bin\\ln", L"-s " + quoted(to) + L" " + quoted(from)) &&
           pollUntil([&] { return isFolderLink(link); }, 10s);
}

bool removeFolderLink(const std::wstring& link) {
    auto gone = [&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; };
    if (RemoveDirectoryW(link.c_str()) && gone()) return true;
    const std::wstring path = unixPath(link);
    if (path.empty()) return false;
    return startUnixProgram(L"Z:\\bin\\rm", quoted(path)) && pollUntil(gone, 10s);
}

} // namespace host
