/*
 * Reads and writes at an offset go through readLe and writeLe, whose memcpy lets a field lie at an
 * unaligned address. They keep the machine's byte order, which is little-endian on Windows, and
 * check no bounds, so the caller must know that the offset plus the field's size fits the buffer.
 * The append functions grow the vector instead, low byte first.
 */
#pragma once
// Little-endian field access for the engine records and the channel messages the host builds and reads.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace host {

using Bytes = std::vector<uint8_t>;

template <typename T> T readLe(const void* base, size_t offset) {
    T value{};
    std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof(T));
    return value;
}

// T is deduced from the argument, so its type decides how many bytes change: a uint16_t at offset
// 4 overwrites bytes 4 and 5.
template <typename T> void writeLe(void* base, size_t offset, T value) {
    std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof(T));
}

inline uint8_t readU8(const void* base, size_t offset) {
    return readLe<uint8_t>(base, offset);
}
inline uint16_t readU16(const void* base, size_t offset) {
    return readLe<uint16_t>(base, offset);
}
inline uint32_t readU32(const void* base, size_t offset) {
    return readLe<uint32_t>(base, offset);
}
inline uint64_t readU64(const void* base, size_t offset) {
    return readLe<uint64_t>(base, offset);
}
inline void* readPtr(const void* base, size_t offset) {
    return readLe<void*>(base, offset);
}

inline void appendU8(Bytes& out, uint8_t v) {
    out.push_back(v);
}
inline void appendU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
// The low half goes first: 0x12345678 is appended as 78 56 34 12.
inline void appendU32(Bytes& out, uint32_t v) {
    appendU16(out, static_cast<uint16_t>(v));
    appendU16(out, static_cast<uint16_t>(v >> 16));
}
inline void appendU64(Bytes& out, uint64_t v) {
    appendU32(out, static_cast<uint32_t>(v));
    appendU32(out, static_cast<uint32_t>(v >> 32));
}

} // namespace host
