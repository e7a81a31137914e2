#pragma once
// The layout facts of the twelve records: everything that validators, views, builders and the
// dispatcher need to know about a command id comes from this table.
#include <array>
#include <cstddef>
#include <cstdint>

#include "channel/wire/DNDCommandId.h"

enum class ValidatorKind : uint8_t {
    CommandLength, // fixed-length check only
    Caps,          // fixed-length check, then the message must hold exactly the capability list
    Buffer,        // fixed-length check, then the message must hold exactly the format list
    DragStart,     // fixed-length check, then the format list must fit; bytes after it are ignored
};

struct RecordInfo {
    DNDCommandId id;
    const char* recordName;  // as it appears in the validators' texts
    const char* commandName; // as it appears in the dispatcher's log line
    uint16_t minLength;      // smallest delivered length that passes the fixed-length check
    uint16_t fixedPart;      // bytes before the trailing list (the whole record when it has none)
    uint8_t countOffset;     // offset of the u8 list count; 0 when the record has no list
    uint8_t entrySize;       // bytes per list entry; 0 when the record has no list
    ValidatorKind validator;
    uint8_t featureId;   // 0 for the handshake records
    const char* refusal; // text of the DNDEx raised when the feature was not negotiated

    constexpr bool hasList() const { return entrySize != 0; }
    constexpr size_t messageLength(size_t count) const { return fixedPart + entrySize * count; }
};

// Empty lists are legal: a record with a list is valid from its fixed part on.
inline constexpr std::array<RecordInfo, 12> kRecordTable{{
    {DNDCommandId::Syn, "struct _DND_SYN", "DNDSyn", 12, 12, 11, 3, ValidatorKind::Caps, 0, nullptr},
    {DNDCommandId::Ack, "struct _DND_ACK", "DNDAck", 12, 12, 11, 3, ValidatorKind::Caps, 0, nullptr},
    {DNDCommandId::Com, "struct _DND_COM", "DNDCom", 12, 12, 11, 3, ValidatorKind::Caps, 0, nullptr},
    {DNDCommandId::RegisterFormat, "struct _DND_REGISTERFORMAT", "RegisterFormat", 12, 12, 11, 4,
     ValidatorKind::Buffer, DND_FEATURE_REGISTER_FORMAT, "Unsupported function RegisterFormatV1!"},
    {DNDCommandId::RegisterFormatReply, "struct _DND_REGISTERFORMATREPLY", "RegisterFormatReply", 16, 16, 15,
     4, ValidatorKind::Buffer, DND_FEATURE_REGISTER_FORMAT, "Unsupported function RegisterFormatV1!"},
    {DNDCommandId::PotentialDrag, "struct _DND_POTENTIALDRAG", "PotentialDrag", 11, 11, 0, 0,
     ValidatorKind::CommandLength, DND_FEATURE_POTENTIAL_DRAG, "Unsupported function PotentialDragV1!"},
    {DNDCommandId::DragStart, "struct _DND_DRAGSTART", "DragStart", 36, 36, 35, 4, ValidatorKind::DragStart,
     DND_FEATURE_DRAG_START, "Unsupported function DragStartV1!"},
    {DNDCommandId::DropStart, "struct _DND_DROPSTART", "DropStart", 35, 35, 0, 0,
     ValidatorKind::CommandLength, DND_FEATURE_DROP_START, "Unsupported function DropStartV1!"},
    {DNDCommandId::DropStartReply, "struct _DND_DROPSTARTREPLY", "DropStartReply", 19, 19, 0, 0,
     ValidatorKind::CommandLength, DND_FEATURE_DROP_START, "Unsupported function DropStartV1!"},
    {DNDCommandId::SendFeedback, "struct _DND_SENDFEEDBACK", "SendFeedback", 15, 15, 0, 0,
     ValidatorKind::CommandLength, DND_FEATURE_SEND_FEEDBACK, "Unsupported function SendFeedbackV1!"},
    {DNDCommandId::DragComplete, "struct _DND_DRAGCOMPLETE", "DragComplete", 27, 27, 0, 0,
     ValidatorKind::CommandLength, DND_FEATURE_DRAG_COMPLETE, "Unsupported function DragCompleteV1!"},
    {DNDCommandId::DragCancel, "struct _DND_DRAGCANCEL", "DragCancel", 11, 11, 0, 0,
     ValidatorKind::CommandLength, DND_FEATURE_DRAG_CANCEL, "Unsupported function DragCancelV1!"},
}};

constexpr const RecordInfo& recordInfo(DNDCommandId id) {
    return kRecordTable[static_cast<size_t>(id) - 1];
}

// Null for an id outside 1 to 12.
const RecordInfo* findRecord(uint8_t id);
