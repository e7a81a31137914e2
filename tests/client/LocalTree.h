#pragma once
// A tree of real files and folders in the test prefix's temporary folder, removed with everything in it
// when the object goes.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace client_tests {

class LocalTree {
public:
    LocalTree();
    ~LocalTree();
    LocalTree(const LocalTree&) = delete;
    LocalTree& operator=(const LocalTree&) = delete;

    // The tree's own folder, without a trailing backslash.
    const std::wstring& root() const { return root_; }
    std::wstring path(const std::wstring& relative) const { return root_ + L"\\" + relative; }

    void folder(const std::wstring& relative) const;
    void file(const std::wstring& relative, const std::string& bytes) const;
    // A folder link at `relative` that leads to the folder `target`; removed with the tree, never what it
    // leads to.
    void folderLink(const std::wstring& relative, const std::wstring& target) const;
    // A file of `size` bytes whose content is pattern(offset), written sparse: only the last `tail` bytes
    // are written, everything before them is a hole that reads as zeros.
    void sparseFile(const std::wstring& relative, uint64_t size, uint32_t tail) const;
    // The last-write time of a file or folder, in 100-nanosecond ticks since 1601 (a FILETIME's 64 bits).
    void setLastWriteTime(const std::wstring& relative, uint64_t ticks) const;

private:
    std::wstring root_;
    // Removed before the rest, while what they lead to is still there to tell them apart by.
    mutable std::vector<std::wstring> links_;
};

// The byte at `offset` of LocalTree's sparse tails, and of the files the tests generate.
inline uint8_t patternByte(uint64_t offset) {
    return static_cast<uint8_t>((offset * 2654435761u) >> 13);
}
std::string patternBytes(uint64_t offset, size_t length);

// Reads the whole file.
std::string readFile(const std::wstring& path);

} // namespace client_tests
