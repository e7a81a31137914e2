// Feeds arbitrary bytes to the validators as one delivered message; whatever they accept must be
// readable through the record views without leaving the buffer, and must rebuild into the same
// bytes through the builders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "channel/wire/Builders.h"
#include "channel/wire/DNDCommandHeader.h"
#include "channel/wire/RecordTable.h"
#include "channel/wire/Validators.h"
#include "channel/wire/WireRecords.h"

namespace {

constexpr size_t kSequenceEnd = 5; // command id and sequence number; the length field may differ

void check(bool ok) {
    if (!ok) __builtin_trap();
}

// The rebuilt message must repeat the input's id, sequence and every byte from the body on, as far
// as the rebuilt message reaches; the input's reserved header bytes are never read.
void checkRebuilt(const std::vector<uint8_t>& rebuilt, const uint8_t* data, size_t size, bool exactLength) {
    check(rebuilt.size() <= size);
    check(!exactLength || rebuilt.size() == size);
    check(std::memcmp(rebuilt.data(), data, kSequenceEnd) == 0);
    check(std::memcmp(rebuilt.data() + kHeaderSize, data + kHeaderSize, rebuilt.size() - kHeaderSize) == 0);
    check(DNDCommandHeader::read(rebuilt.data()).length == rebuilt.size());
    try {
        validateMessage(rebuilt[0], rebuilt.data(), rebuilt.size());
    } catch (const std::logic_error&) {
        __builtin_trap();
    }
}

template <class Caps> std::vector<uint8_t> rebuildCaps(const uint8_t* data, size_t size) {
    const Caps view(data, size);
    const std::vector<CapabilityEntry> entries = view.entries();
    return buildCapsMessage(Caps::kId, view.sequence(), entries.data(), view.count());
}

std::vector<uint8_t> rebuild(DNDCommandId id, const uint8_t* data, size_t size) {
    switch (id) {
    case DNDCommandId::Syn:
        return rebuildCaps<_DND_SYN>(data, size);
    case DNDCommandId::Ack:
        return rebuildCaps<_DND_ACK>(data, size);
    case DNDCommandId::Com:
        return rebuildCaps<_DND_COM>(data, size);
    case DNDCommandId::RegisterFormat: {
        const _DND_REGISTERFORMAT v(data, size);
        const std::vector<uint32_t> formats = v.formats();
        return buildRegisterFormat(v.sequence(), v.count(), formats.data());
    }
    case DNDCommandId::RegisterFormatReply: {
        const _DND_REGISTERFORMATREPLY v(data, size);
        const std::vector<uint32_t> formats = v.formats();
        return buildRegisterFormatReply(v.sequence(), v.status(), v.count(), formats.data());
    }
    case DNDCommandId::PotentialDrag:
        return buildPotentialDrag(_DND_POTENTIALDRAG(data, size).sequence());
    case DNDCommandId::DragStart: {
        const _DND_DRAGSTART v(data, size);
        const std::vector<uint32_t> formats = v.formats();
        check(v.count() == 0 || v.formatsData() == data + 36);
        return buildDragStart(v.sequence(), v.object(), v.keyState(), v.x(), v.y(), v.effect(), v.count(),
                              formats.data());
    }
    case DNDCommandId::DropStart: {
        const _DND_DROPSTART v(data, size);
        return buildDropStart(v.sequence(), v.object(), v.keyState(), v.x(), v.y(), v.effect());
    }
    case DNDCommandId::DropStartReply: {
        const _DND_DROPSTARTREPLY v(data, size);
        return buildDropStartReply(v.sequence(), v.effect(), v.result());
    }
    case DNDCommandId::SendFeedback: {
        const _DND_SENDFEEDBACK v(data, size);
        return buildSendFeedback(v.sequence(), v.effect());
    }
    case DNDCommandId::DragComplete: {
        const _DND_DRAGCOMPLETE v(data, size);
        return buildDragComplete(v.sequence(), v.object(), v.effect(), v.result());
    }
    case DNDCommandId::DragCancel:
        return buildDragCancel(_DND_DRAGCANCEL(data, size).sequence());
    }
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The engine delivers at most a u16 length, and the dispatcher drops anything without a header.
    if (size < kHeaderSize || size > 0xFFFF) return 0;
    const RecordInfo* record = findRecord(data[0]);
    try {
        validateMessage(data[0], data, size);
    } catch (const std::logic_error&) {
        return 0;
    }
    check(record != nullptr);
    const bool exactLength =
        record->validator == ValidatorKind::Caps || record->validator == ValidatorKind::Buffer;
    try {
        checkRebuilt(rebuild(record->id, data, size), data, size, exactLength);
    } catch (const std::exception&) {
        // An accepted message must be fully readable.
        __builtin_trap();
    }
    return 0;
}
