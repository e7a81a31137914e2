#pragma once
// The server's own reading and writing of the channel's twelve records. Deliberately separate from the
// module's wire code, so that a fault there is not mirrored here.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/Bytes.h"

namespace host {

enum CommandId : uint8_t {
    kSyn = 1,
    kAck,
    kCom,
    kRegisterFormat,
    kRegisterFormatReply,
    kPotentialDrag,
    kDragStart,
    kDropStart,
    kDropStartReply,
    kSendFeedback,
    kDragComplete,
    kDragCancel,
};

constexpr size_t kHeaderSize = 11;

struct Capability {
    uint8_t id = 0;
    uint8_t extra1 = 0;
    uint8_t extra2 = 0;
    bool operator==(const Capability&) const = default;
};

// A message decoded as far as its bytes allow; `error` says why it is not a well-formed record.
struct PeerMessage {
    uint8_t id = 0;
    uint32_t seq = 0;
    uint16_t length = 0; // the header's length field
    Bytes raw;
    std::string error; // empty when well formed
    std::vector<Capability> caps;
    std::vector<uint32_t> formats;
    uint32_t status = 0;
    uint64_t object = 0;
    uint32_t keyState = 0, x = 0, y = 0, effect = 0, result = 0;

    bool wellFormed() const { return error.empty(); }
    std::vector<uint8_t> capIds() const;
};

const char* commandName(uint8_t id);
PeerMessage decode(const Bytes& bytes);
std::string describe(const Bytes& bytes);
std::string describe(const PeerMessage& message);

std::vector<Capability> capabilities(const std::vector<uint8_t>& ids);

// Encoders: every record as the server sends it, length field and reserved bytes filled.
namespace encode {
Bytes syn(uint32_t seq, const std::vector<Capability>& caps);
Bytes ack(uint32_t seq, const std::vector<Capability>& caps);
Bytes com(uint32_t seq, const std::vector<Capability>& caps);
Bytes registerFormat(uint32_t seq, const std::vector<uint32_t>& formats);
Bytes registerFormatReply(uint32_t seq, uint32_t status, const std::vector<uint32_t>& formats);
Bytes potentialDrag(uint32_t seq);
Bytes dragStart(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y, uint32_t effect,
                const std::vector<uint32_t>& formats);
Bytes dropStart(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y, uint32_t effect);
Bytes dropStartReply(uint32_t seq, uint32_t effect, uint32_t result);
Bytes sendFeedback(uint32_t seq, uint32_t effect);
Bytes dragComplete(uint32_t seq, uint64_t object, uint32_t effect, uint32_t result);
Bytes dragCancel(uint32_t seq);
} // namespace encode

} // namespace host
