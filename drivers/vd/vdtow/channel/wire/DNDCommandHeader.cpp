/*
 * Converts the message header between its struct and its packed wire bytes, using the same offsets
 * in both directions.
 */
#include "channel/wire/DNDCommandHeader.h"

#include <cstring>

#include "channel/wire/ByteOrder.h"

namespace {
// The fields are packed without padding, 1 + 4 + 2 + 4 = 11 bytes, so the sequence starts at an
// odd offset.
constexpr size_t kCommandOffset = 0;
constexpr size_t kSequenceOffset = 1;
constexpr size_t kLengthOffset = 5;
constexpr size_t kReservedOffset = 7;
} // namespace

DNDCommandHeader DNDCommandHeader::read(const uint8_t* data) {
    DNDCommandHeader header;
    header.command = readU8(data + kCommandOffset);
    header.sequence = readU32(data + kSequenceOffset);
    header.length = readU16(data + kLengthOffset);
    return header;
}

void DNDCommandHeader::write(uint8_t* data) const {
    writeU8(data + kCommandOffset, command);
    writeU32(data + kSequenceOffset, sequence);
    writeU16(data + kLengthOffset, length);
    // Clears 11 - 7 = 4 bytes; read ignores them.
    std::memset(data + kReservedOffset, 0, kHeaderSize - kReservedOffset);
}
