#pragma once
// Builders of the records this side sends. Each returns exactly the bytes that the length field
// announces: header, fixed fields, then the list entries in the caller's order.
#include <cstdint>
#include <vector>

#include "channel/wire/CapabilityEntry.h"
#include "channel/wire/DNDCommandId.h"

// Syn, Ack or Com; another id throws std::invalid_argument. Entry bytes 1-2 are written as given.
std::vector<uint8_t> buildCapsMessage(DNDCommandId id, uint32_t seq, const CapabilityEntry* entries,
                                      uint8_t count);
std::vector<uint8_t> buildRegisterFormat(uint32_t seq, uint8_t count, const uint32_t* formats);
std::vector<uint8_t> buildRegisterFormatReply(uint32_t seq, uint32_t status, uint8_t count,
                                              const uint32_t* formats);
std::vector<uint8_t> buildPotentialDrag(uint32_t seq);
std::vector<uint8_t> buildDragStart(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y,
                                    uint32_t effect, uint8_t count, const uint32_t* formats);
std::vector<uint8_t> buildDropStart(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y,
                                    uint32_t effect);
std::vector<uint8_t> buildDropStartReply(uint32_t seq, uint32_t effect, uint32_t result);
std::vector<uint8_t> buildSendFeedback(uint32_t seq, uint32_t effect);
std::vector<uint8_t> buildDragComplete(uint32_t seq, uint64_t object, uint32_t effect, uint32_t result);
std::vector<uint8_t> buildDragCancel(uint32_t seq);
