#pragma once
// Hand-made messages for the wire tests: exactly `length` bytes, so the sanitizers catch any read
// past what was delivered.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "channel/wire/ByteOrder.h"
#include "channel/wire/DNDCommandHeader.h"

inline std::vector<uint8_t> rawMessage(uint8_t id, size_t length, uint16_t lengthField) {
    std::vector<uint8_t> bytes(length, 0);
    if (length >= kHeaderSize) DNDCommandHeader{id, 7, lengthField}.write(bytes.data());
    return bytes;
}
