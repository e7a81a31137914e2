#pragma once
// The record that opens one file-contents stream through the data-transfer driver: 52 bytes,
// little-endian, the same layout in both directions. No Windows header.
#include <array>
#include <cstddef>
#include <cstdint>

inline constexpr size_t OpenStreamRequestSize = 52;

struct OpenStreamRequest {
    uint64_t object = 0; // the drag's object handle, at offset 16
    uint64_t key = 0;    // a second handle, at offset 32
    uint32_t index = 0;  // the file's index in the file group descriptor, at offset 48
};

// Every other byte is 0; nothing follows the index.
std::array<uint8_t, OpenStreamRequestSize> encodeOpenStreamRequest(const OpenStreamRequest& request);
// Reads the three fields of a record of OpenStreamRequestSize bytes.
OpenStreamRequest decodeOpenStreamRequest(const uint8_t* bytes);
