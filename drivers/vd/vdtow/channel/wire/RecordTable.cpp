/*
 * Checks the record table at compile time and looks up records by an id that may be out of range.
 */
#include "channel/wire/RecordTable.h"

#include "channel/wire/DNDCommandHeader.h"

namespace {
constexpr bool tableIsConsistent() {
    for (size_t i = 0; i < kRecordTable.size(); ++i) {
        const RecordInfo& r = kRecordTable[i];
        // Both lookups index with id - 1, so order matters.
        if (static_cast<size_t>(r.id) != i + 1) return false;
        if (r.fixedPart < kHeaderSize || r.minLength != r.fixedPart) return false;
        // The count byte must lie inside the fixed part, so the minimum length covers it: for
        // DragStart, 35 + 1 = 36.
        if (r.hasList() != (r.countOffset != 0) || (r.hasList() && r.countOffset + 1u > r.fixedPart))
            return false;
        if ((r.featureId == 0) != (r.refusal == nullptr)) return false;
        // Even the longest list must fit the u16 length field.
        if (r.messageLength(255) > 0xFFFF) return false;
    }
    return true;
}
static_assert(tableIsConsistent(), "record table out of order or inconsistent");
} // namespace

const RecordInfo* findRecord(uint8_t id) {
    // Id 0 would otherwise index before the table.
    if (id < 1 || id > kRecordTable.size()) return nullptr;
    return &kRecordTable[id - 1];
}
