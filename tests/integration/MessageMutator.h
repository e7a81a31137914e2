#pragma once
// Seeded source of damaged channel messages for the robustness run: a valid record of one of the twelve
// kinds, then bit flips, byte sets, truncation, extension, length-field, count and id edits, or plain
// random bytes. Also this test's own reading of the receive rules, to tell which messages must pass.
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/PeerWire.h"

namespace integration {

struct MutatedMessage {
    host::Bytes bytes;
    uint8_t baseKind = 0;  // the record it was made from; 0 for random bytes
    std::string mutations; // what was done to it, for a failure message
};

class MessageMutator {
public:
    explicit MessageMutator(uint64_t seed);
    MutatedMessage next();

private:
    host::Bytes validRecord(uint8_t kind);
    void mutate(MutatedMessage& message);
    uint32_t pick(uint32_t below);
    bool chance(uint32_t percent);
    std::vector<host::Capability> randomCaps();
    std::vector<uint32_t> randomFormats();

    std::mt19937_64 random_;
    uint32_t seq_ = 2;
};

// The receive rules as the server would state them: a header of 11 bytes whose length field equals the
// delivered length, a known id, the record's fixed part, and a list that fills the rest exactly (for
// DragStart: that fits in it). Written here from the record layouts, not taken from the module.
bool passesValidation(const host::Bytes& bytes);

// The Ack's list for a received Syn: the client's features 1 to 7 that the Syn lists anywhere, ascending and
// each once, whatever the order and repetitions of the Syn's list.
std::vector<uint8_t> ackIdsFor(const std::vector<host::Capability>& offered);

} // namespace integration
