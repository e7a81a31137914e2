#pragma once
// Checks that received bytes form a well-made record. Each throws std::logic_error with the text
// that the dispatcher traces; none reads a byte before the length says it is there.
#include <cstddef>
#include <cstdint>

#include "channel/wire/RecordTable.h"

// Delivered length at least the record's minimum and equal to the header's length field.
void validateCommandLength(const RecordInfo& record, const uint8_t* data, size_t length);
// Syn, Ack, Com: then the message holds exactly the announced capability entries.
void validateCapsCommand(const RecordInfo& record, const uint8_t* data, size_t length);
// RegisterFormat, RegisterFormatReply: then the message holds exactly the announced formats.
void validateBufferCommand(const RecordInfo& record, const uint8_t* data, size_t length);
// DragStart: then the announced formats fit into the message; bytes after them are ignored.
void validateDragStartCommand(const RecordInfo& record, const uint8_t* data, size_t length);

// Applies the validator that the record table names for the id. An id outside 1 to 12 throws
// std::invalid_argument.
void validateMessage(uint8_t id, const uint8_t* data, size_t length);
