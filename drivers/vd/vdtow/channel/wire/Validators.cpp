/*
 * Checks a received message against its record's layout and throws when it does not fit.
 * validateMessage picks the check from the record table; each list check first runs the
 * fixed-length check, which ensures that the count byte can be read, and then compares the list's
 * size with the message length. A normal return means that the message passed.
 */
#include "channel/wire/Validators.h"

#include <stdexcept>
#include <string>

#include "channel/wire/ByteOrder.h"
#include "channel/wire/DNDCommandHeader.h"

namespace {
std::string malformatted(const RecordInfo& record) {
    return std::string("Malformatted ") + record.recordName + " command! ";
}

// Size in bytes, not entries: a count of 2 with 4-byte entries gives 8. It may be called only
// after the fixed-length check, because it reads the count byte unchecked.
size_t listLength(const RecordInfo& record, const uint8_t* data) {
    return static_cast<size_t>(readU8(data + record.countOffset)) * record.entrySize;
}

// Total length, metadata length and list length, as both exact-list checks report them.
[[noreturn]] void throwListMismatch(const RecordInfo& record, size_t length, const char* listLabel,
                                    size_t list) {
    throw std::logic_error(malformatted(record) + "Total length: " + std::to_string(length) + ", " +
                           "Metadata length: " + std::to_string(record.fixedPart) + ", " + listLabel +
                           " length: " + std::to_string(list) + ".");
}
} // namespace

// Two conditions must hold: at least the record's minimum has arrived, and the delivered length
// equals the one in the header. A longer message passes here; the list checks deal with the rest.
void validateCommandLength(const RecordInfo& record, const uint8_t* data, size_t length) {
    // The length field is read only once the header is known to be there.
    if (length >= record.minLength && length == DNDCommandHeader::read(data).length) return;
    throw std::logic_error(malformatted(record) + "Expected " + std::to_string(record.minLength) +
                           " byte(s), got " + std::to_string(length) + " byte(s)!");
}

// Two capabilities need exactly 12 + 2 * 3 = 18 bytes; 17 or 19 throws, even if the header
// announces that length.
void validateCapsCommand(const RecordInfo& record, const uint8_t* data, size_t length) {
    validateCommandLength(record, data, length);
    const size_t caps = listLength(record, data);
    if (length != record.fixedPart + caps) throwListMismatch(record, length, "Caps", caps);
}

// A format reply with two formats must be exactly 16 + 2 * 4 = 24 bytes long.
void validateBufferCommand(const RecordInfo& record, const uint8_t* data, size_t length) {
    validateCommandLength(record, data, length);
    const size_t buffer = listLength(record, data);
    if (length != record.fixedPart + buffer) throwListMismatch(record, length, "Buffer", buffer);
}

void validateDragStartCommand(const RecordInfo& record, const uint8_t* data, size_t length) {
    validateCommandLength(record, data, length);
    const size_t formats = listLength(record, data);
    // The list only has to fit: two formats need 36 + 8 = 44 bytes, so a message of 50 passes and
    // one of 40 throws.
    if (record.fixedPart + formats <= length) return;
    throw std::logic_error(malformatted(record) + "Total length: " + std::to_string(length) + ", " +
                           "Metadata length: " + std::to_string(record.fixedPart) + ", " +
                           "Formats length: " + std::to_string(formats) + " exceeds the message.");
}

void validateMessage(uint8_t id, const uint8_t* data, size_t length) {
    const RecordInfo* record = findRecord(id);
    // An unknown id raises invalid_argument, which derives from the logic_error used for layout
    // failures. A handler that tells them apart has to catch invalid_argument first.
    if (record == nullptr) throw std::invalid_argument("Unknown command id " + std::to_string(id) + "!");
    switch (record->validator) {
    case ValidatorKind::CommandLength:
        return validateCommandLength(*record, data, length);
    case ValidatorKind::Caps:
        return validateCapsCommand(*record, data, length);
    case ValidatorKind::Buffer:
        return validateBufferCommand(*record, data, length);
    case ValidatorKind::DragStart:
        return validateDragStartCommand(*record, data, length);
    }
    // Reached only if a record holds a validator value outside the four cases above.
    throw std::logic_error("record table names no validator");
}
