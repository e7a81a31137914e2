/*
 * Turns typed arguments into finished channel messages. Each builder first gets a zeroed buffer
 * from startMessage, sized from the record table and already holding header and list count, then
 * writes its fixed fields and list entries at the offsets of the record's view. The functions
 * share no state, and the returned vector belongs to the caller.
 */
#include "channel/wire/Builders.h"

#include <stdexcept>

#include "channel/wire/ByteOrder.h"
#include "channel/wire/DNDCommandHeader.h"
#include "channel/wire/RecordTable.h"
#include "channel/wire/WireRecords.h"

namespace {
// Header and count byte of a message with room for count list entries; the rest is zero.
std::vector<uint8_t> startMessage(DNDCommandId id, uint32_t seq, uint8_t count = 0) {
    // This lookup does not check the range, so the id has to be one of the table's. The builders
    // pass constants, except buildCapsMessage, which checks its id first.
    const RecordInfo& record = recordInfo(id);
    // Three formats in a RegisterFormat message give 12 + 4 * 3 = 24 bytes. A count passed for a
    // record without a list is ignored.
    std::vector<uint8_t> out(record.messageLength(record.hasList() ? count : 0), 0);
    // The cast loses nothing: the table is checked at compile time so that even 255 entries fit
    // the 16-bit length.
    DNDCommandHeader{static_cast<uint8_t>(id), seq, static_cast<uint16_t>(out.size())}.write(out.data());
    // A record without a list has countOffset 0, so an unconditional write would overwrite the
    // command byte.
    if (record.hasList()) writeU8(out.data() + record.countOffset, count);
    return out;
}

// Writes the entries only; the count byte is already in place from startMessage. Both must come
// from the same count, or the loop would run past the end of the buffer. A null pointer is
// accepted only with count 0.
void writeFormats(std::vector<uint8_t>& out, size_t listOffset, uint8_t count, const uint32_t* formats) {
    if (count != 0 && formats == nullptr) throw std::invalid_argument("formats missing for a non-empty list");
    for (size_t i = 0; i < count; ++i)
        writeU32(out.data() + listOffset + 4 * i, formats[i]);
}

// The fields that DragStart and DropStart share, at the offsets their views read them from.
template <class R>
void writeDragFields(std::vector<uint8_t>& out, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y,
                     uint32_t effect) {
    // The offsets come from the record type R, so a record using this helper must define all five
    // constants.
    writeU64(out.data() + R::kObject, object);
    writeU32(out.data() + R::kKeyState, keyState);
    writeU32(out.data() + R::kX, x);
    writeU32(out.data() + R::kY, y);
    writeU32(out.data() + R::kEffect, effect);
}
} // namespace

// The caller chooses the id, so it is checked against the table before startMessage uses it. Both
// checks throw before anything is allocated for the message.
std::vector<uint8_t> buildCapsMessage(DNDCommandId id, uint32_t seq, const CapabilityEntry* entries,
                                      uint8_t count) {
    const RecordInfo* record = findRecord(static_cast<uint8_t>(id));
    if (record == nullptr || record->validator != ValidatorKind::Caps)
        throw std::invalid_argument("not a capability record");
    if (count != 0 && entries == nullptr) throw std::invalid_argument("entries missing for a non-empty list");
    std::vector<uint8_t> out = startMessage(id, seq, count);
    // Entries start right behind the fixed part, at byte 12 for the three capability records, and
    // advance by 3 bytes each.
    uint8_t* p = out.data() + record->fixedPart;
    for (size_t i = 0; i < count; ++i, p += sizeof(CapabilityEntry)) {
        p[0] = entries[i].id;
        p[1] = entries[i].reserved[0];
        p[2] = entries[i].reserved[1];
    }
    return out;
}

std::vector<uint8_t> buildRegisterFormat(uint32_t seq, uint8_t count, const uint32_t* formats) {
    std::vector<uint8_t> out = startMessage(DNDCommandId::RegisterFormat, seq, count);
    writeFormats(out, _DND_REGISTERFORMAT::kListOffset, count, formats);
    return out;
}

// The status lies in front of the count byte, so the list starts at byte 16; two formats make 16 +
// 8 = 24 bytes.
std::vector<uint8_t> buildRegisterFormatReply(uint32_t seq, uint32_t status, uint8_t count,
                                              const uint32_t* formats) {
    using R = _DND_REGISTERFORMATREPLY;
    std::vector<uint8_t> out = startMessage(R::kId, seq, count);
    writeU32(out.data() + R::kStatus, status);
    writeFormats(out, R::kListOffset, count, formats);
    return out;
}

std::vector<uint8_t> buildPotentialDrag(uint32_t seq) {
    return startMessage(DNDCommandId::PotentialDrag, seq);
}

// With two formats the message takes 36 + 4 * 2 = 44 bytes.
std::vector<uint8_t> buildDragStart(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y,
                                    uint32_t effect, uint8_t count, const uint32_t* formats) {
    using R = _DND_DRAGSTART;
    std::vector<uint8_t> out = startMessage(R::kId, seq, count);
    writeDragFields<R>(out, object, keyState, x, y, effect);
    writeFormats(out, R::kListOffset, count, formats);
    return out;
}

// Carries the same five fields as a drag start but no list, so the length is fixed at 35 bytes.
std::vector<uint8_t> buildDropStart(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y,
                                    uint32_t effect) {
    std::vector<uint8_t> out = startMessage(DNDCommandId::DropStart, seq);
    writeDragFields<_DND_DROPSTART>(out, object, keyState, x, y, effect);
    return out;
}

std::vector<uint8_t> buildDropStartReply(uint32_t seq, uint32_t effect, uint32_t result) {
    using R = _DND_DROPSTARTREPLY;
    std::vector<uint8_t> out = startMessage(R::kId, seq);
    writeU32(out.data() + R::kEffect, effect);
    writeU32(out.data() + R::kResult, result);
    return out;
}

std::vector<uint8_t> buildSendFeedback(uint32_t seq, uint32_t effect) {
    using R = _DND_SENDFEEDBACK;
    std::vector<uint8_t> out = startMessage(R::kId, seq);
    writeU32(out.data() + R::kEffect, effect);
    return out;
}

// The 11-byte header, the 8-byte object and two 4-byte values add up to the 27 bytes in the table.
std::vector<uint8_t> buildDragComplete(uint32_t seq, uint64_t object, uint32_t effect, uint32_t result) {
    using R = _DND_DRAGCOMPLETE;
    std::vector<uint8_t> out = startMessage(R::kId, seq);
    writeU64(out.data() + R::kObject, object);
    writeU32(out.data() + R::kEffect, effect);
    writeU32(out.data() + R::kResult, result);
    return out;
}

// The header is the whole message: 11 bytes.
std::vector<uint8_t> buildDragCancel(uint32_t seq) {
    return startMessage(DNDCommandId::DragCancel, seq);
}
