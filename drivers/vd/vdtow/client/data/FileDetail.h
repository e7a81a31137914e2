#pragma once
// One entry of a local file list: a dropped file or directory, or something found under a dropped
// directory. Entry i of a list is item i of the file group descriptor built from it.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// The directory that held a dropped item, shared by every entry found under that item.
struct FileRoot {
    std::wstring directory; // with its trailing backslash; stripped from each path for its descriptor name
    // Stands for the dropped item itself when stripping leaves nothing to name it by (a drive root).
    std::wstring name;
};

struct FileDetail {
    uint32_t attributes = 0;
    FILETIME lastWriteTime{};
    uint64_t size = 0;
    std::wstring path; // full path, shorter than the descriptor's 260 characters
    std::shared_ptr<const FileRoot> root;

    bool isDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
};

using FileList = std::vector<FileDetail>;

// The entry's name in a file group descriptor: its path relative to its root directory. Most names are a
// view into the path; `scratch` holds a name that has to be composed.
std::wstring_view descriptorName(const FileDetail& entry, std::wstring& scratch);
