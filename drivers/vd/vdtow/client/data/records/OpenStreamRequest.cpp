/*
 * Converts a request to and from its wire bytes; both directions share one set of offsets, so they
 * must change together.
 */
#include "client/data/records/OpenStreamRequest.h"

#include "channel/wire/ByteOrder.h"

namespace {
constexpr size_t ObjectOffset = 16;
constexpr size_t KeyOffset = 32;
// The last field ends at 48 + 4 = 52, exactly the record's size.
constexpr size_t IndexOffset = 48;
} // namespace

std::array<uint8_t, OpenStreamRequestSize> encodeOpenStreamRequest(const OpenStreamRequest& request) {
    std::array<uint8_t, OpenStreamRequestSize> bytes{};
    writeU64(bytes.data() + ObjectOffset, request.object);
    writeU64(bytes.data() + KeyOffset, request.key);
    writeU32(bytes.data() + IndexOffset, request.index);
    return bytes;
}

// No length is passed: the caller must have checked that 52 bytes are there.
OpenStreamRequest decodeOpenStreamRequest(const uint8_t* bytes) {
    OpenStreamRequest request;
    request.object = readU64(bytes + ObjectOffset);
    request.key = readU64(bytes + KeyOffset);
    request.index = readU32(bytes + IndexOffset);
    return request;
}
