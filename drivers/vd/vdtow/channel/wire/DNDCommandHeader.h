#pragma once
// The 11-byte header in front of every message on the channel.
#include <cstddef>
#include <cstdint>

inline constexpr size_t kHeaderSize = 11;

struct DNDCommandHeader {
    uint8_t command = 0;
    uint32_t sequence = 0;
    uint16_t length = 0;

    // The caller guarantees kHeaderSize readable (or writable) bytes.
    static DNDCommandHeader read(const uint8_t* data);
    // Writes the reserved bytes 7-10 as zero.
    void write(uint8_t* data) const;
};
