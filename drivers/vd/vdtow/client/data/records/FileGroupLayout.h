#pragma once
// The shell's file group descriptor as bytes: a u32 item count followed by one 592-byte record per item,
// little-endian, names in UTF-16. No Windows header, so the arithmetic is tested natively.
#include <cstddef>
#include <cstdint>

namespace file_group {

inline constexpr uint32_t kHeaderSize = 4;
inline constexpr uint32_t kRecordSize = 592;
inline constexpr uint32_t kNameChars = 260;

// Offsets inside one record.
inline constexpr size_t kFlags = 0;
inline constexpr size_t kAttributes = 36;
inline constexpr size_t kCreationTime = 40;
inline constexpr size_t kLastAccessTime = 48;
inline constexpr size_t kLastWriteTime = 56;
inline constexpr size_t kSizeHigh = 64;
inline constexpr size_t kSizeLow = 68;
inline constexpr size_t kName = 72;

// FD_UNICODE | FD_FILESIZE | FD_WRITESTIME | FD_ATTRIBUTES: what a record of a local file carries.
inline constexpr uint32_t kLocalFileFlags = 0x80000064;

// The bytes of a group of `count` records, in 64 bits so that no count wraps.
inline constexpr uint64_t groupBytes(uint64_t count) {
    return kHeaderSize + static_cast<uint64_t>(kRecordSize) * count;
}
// The largest count whose group still has a 32-bit size.
inline constexpr uint64_t kMaxItems = (0xFFFFFFFFull - kHeaderSize) / kRecordSize;

// Whether a block of `blockBytes` holds the count it starts with and all of its records.
inline constexpr bool holdsGroup(uint64_t blockBytes, uint32_t count) {
    return blockBytes >= kHeaderSize && groupBytes(count) <= blockBytes;
}

// One local file or directory as a record describes it.
struct LocalItem {
    uint32_t attributes = 0;
    uint64_t lastWriteTime = 0; // 100-nanosecond intervals since 1601, as FILETIME
    uint64_t size = 0;
    const char16_t* name = nullptr; // not terminated
    size_t nameLength = 0;          // below kNameChars
};

// Writes the header count into a group buffer.
void writeCount(uint8_t* group, uint32_t count);
// Fills record `index` of a zeroed group buffer. The name must leave room for its terminator.
void writeLocalItem(uint8_t* group, uint32_t index, const LocalItem& item);

} // namespace file_group
