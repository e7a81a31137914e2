/*
 * Reads and writes unsigned fields byte by byte, the wider functions mostly building on the
 * narrower ones. Nothing checks bounds, so the caller guarantees enough bytes behind the pointer.
 */
#pragma once
// Little-endian field access by bytes, so that neither host byte order nor alignment of the
// delivered buffer matters.
#include <cstddef>
#include <cstdint>

inline uint8_t readU8(const uint8_t* p) {
    return p[0];
}
inline uint16_t readU16(const uint8_t* p) {
    // Bytes 0x34, 0x12 give 0x1234.
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t readU32(const uint8_t* p) {
    // Each byte is widened before the shift; as a plain int, the top byte shifted by 24 could
    // reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t readU64(const uint8_t* p) {
    return static_cast<uint64_t>(readU32(p)) | (static_cast<uint64_t>(readU32(p + 4)) << 32);
}

inline void writeU8(uint8_t* p, uint8_t v) {
    p[0] = v;
}
inline void writeU16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void writeU32(uint8_t* p, uint32_t v) {
    // The cast keeps the low 16 bits, which go first.
    writeU16(p, static_cast<uint16_t>(v));
    writeU16(p + 2, static_cast<uint16_t>(v >> 16));
}
inline void writeU64(uint8_t* p, uint64_t v) {
    writeU32(p, static_cast<uint32_t>(v));
    writeU32(p + 4, static_cast<uint32_t>(v >> 32));
}
