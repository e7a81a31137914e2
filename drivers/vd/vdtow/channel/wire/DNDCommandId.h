#pragma once
#include <cstdint>

enum class DNDCommandId : uint8_t {
    Syn = 1,
    Ack = 2,
    Com = 3,
    RegisterFormat = 4,
    RegisterFormatReply = 5,
    PotentialDrag = 6,
    DragStart = 7,
    DropStart = 8,
    DropStartReply = 9,
    SendFeedback = 10,
    DragComplete = 11,
    DragCancel = 12,
};

// Feature ids exchanged in the handshake; each gates the commands of one function.
enum DNDFeatureId : uint8_t {
    DND_FEATURE_REGISTER_FORMAT = 1,
    DND_FEATURE_POTENTIAL_DRAG = 2,
    DND_FEATURE_DRAG_START = 3,
    DND_FEATURE_DROP_START = 4,
    DND_FEATURE_SEND_FEEDBACK = 5,
    DND_FEATURE_DRAG_COMPLETE = 6,
    DND_FEATURE_DRAG_CANCEL = 7,
};
