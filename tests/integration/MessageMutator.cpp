/*
 * Builds messages from one random generator and judges them with a table of record layouts. A
 * message starts as random bytes or as an encoded record, which then takes up to two rounds of
 * damage; the table also tells the count edit where the count lies. The validity check is separate
 * and looks only at the final bytes, since a damaged message may still be valid. Each draw
 * advances the shared generator, so adding or reordering draws changes what a given seed produces.
 */
#include "integration/MessageMutator.h"

#include <algorithm>

namespace integration {
namespace {

using host::Bytes;

constexpr size_t kLengthOffset = 5;
constexpr size_t kMaxRandomLength = 1100;

// A record's size is fixedPart plus count times entrySize, where the count is the single byte at
// countOffset. Offset 0 can mean "no list" because byte 0 holds the command id.
struct Layout {
    size_t fixedPart;
    size_t countOffset; // 0: no list
    size_t entrySize;
    bool trailingAllowed; // bytes after the list are ignored (DragStart only)
};

// Indexed by command id; entry 0 unused.
constexpr Layout kLayouts[] = {
    {0, 0, 0, false},   {12, 11, 3, false}, {12, 11, 3, false}, {12, 11, 3, false}, {12, 11, 4, false},
    {16, 15, 4, false}, {11, 0, 0, false},  {36, 35, 4, true},  {35, 0, 0, false},  {19, 0, 0, false},
    {15, 0, 0, false},  {27, 0, 0, false},  {11, 0, 0, false},
};

// Reads bytes 5 and 6, so the caller must have checked the size first.
uint16_t lengthField(const Bytes& b) {
    return host::readU16(b.data(), kLengthOffset);
}

void setLengthField(Bytes& b, size_t value) {
    // A message too short to hold the field is left as it is, which lets mutations pass in empty
    // or truncated ones.
    if (b.size() < kLengthOffset + 2) return;
    host::writeLe<uint16_t>(b.data(), kLengthOffset, static_cast<uint16_t>(value));
}

} // namespace

bool passesValidation(const Bytes& bytes) {
    // This comes first because the id and length reads below rely on it.
    if (bytes.size() < host::kHeaderSize) return false;
    const uint8_t id = bytes[0];
    if (id < 1 || id > 12) return false;
    const Layout& layout = kLayouts[id];
    if (bytes.size() < layout.fixedPart || lengthField(bytes) != bytes.size()) return false;
    if (layout.countOffset == 0) return true;
    // A RegisterFormat (id 4) with two formats needs exactly 12 + 2 * 4 = 20 bytes. A DragStart
    // (id 7) with two needs 36 + 8 = 44, and 50 bytes pass as well.
    const size_t needed = layout.fixedPart + bytes[layout.countOffset] * layout.entrySize;
    return layout.trailingAllowed ? needed <= bytes.size() : needed == bytes.size();
}

std::vector<uint8_t> ackIdsFor(const std::vector<host::Capability>& offered) {
    // Looping over the ids instead of the offer gives the order and drops repeats: an offer of 9,
    // 3, 1, 3 gives 1, 3.
    std::vector<uint8_t> out;
    for (uint8_t id = 1; id <= 7; ++id)
        if (std::any_of(offered.begin(), offered.end(),
                        [id](const host::Capability& c) { return c.id == id; }))
            out.push_back(id);
    return out;
}

MessageMutator::MessageMutator(uint64_t seed) : random_(seed) {}

uint32_t MessageMutator::pick(uint32_t below) {
    // Without this, below - 1 would wrap to the largest uint32_t. Otherwise the result runs from 0
    // to below - 1.
    if (below == 0) return 0;
    return static_cast<uint32_t>(std::uniform_int_distribution<uint64_t>(0, below - 1)(random_));
}

bool MessageMutator::chance(uint32_t percent) {
    return pick(100) < percent;
}

std::vector<host::Capability> MessageMutator::randomCaps() {
    std::vector<host::Capability> caps;
    if (chance(40)) {
        // All seven, in some order: a handshake that enables every request when it gets through.
        for (uint8_t id = 1; id <= 7; ++id)
            caps.push_back({id, 0, 0});
        std::shuffle(caps.begin(), caps.end(), random_);
    }
    // Adds 0 to 7 entries as a rule and up to 39 now and then. Their ids may repeat one of the
    // seven or be unknown, such as 0, 8 or 9.
    const uint32_t extra = pick(chance(90) ? 8 : 40);
    for (uint32_t k = 0; k < extra; ++k)
        caps.push_back({static_cast<uint8_t>(chance(80) ? pick(10) : pick(256)),
                        static_cast<uint8_t>(pick(3)), static_cast<uint8_t>(pick(256))});
    return caps;
}

std::vector<uint32_t> MessageMutator::randomFormats() {
    static const uint32_t usual[] = {0xD002, 0xD003, 15, 0, 0xFFFFFFFFu};
    std::vector<uint32_t> formats(pick(chance(90) ? 6 : 64));
    for (auto& f : formats)
        f = chance(70) ? usual[pick(std::size(usual))] : static_cast<uint32_t>(random_());
    return formats;
}

Bytes MessageMutator::validRecord(uint8_t kind) {
    namespace e = host::encode;
    const uint32_t seq = seq_;
    // Steps by two from 2, so the peer's numbers stay even, while the module's own are odd.
    seq_ += 2;
    const uint64_t object = random_();
    // Half the values are small, 0 to 7, where flags and result codes are likelier to mean
    // something; the rest span all 32 bits.
    const auto r32 = [this] { return static_cast<uint32_t>(chance(50) ? pick(8) : random_()); };
    switch (kind) {
    case host::kSyn:
        return e::syn(seq, randomCaps());
    case host::kAck:
        return e::ack(seq, randomCaps());
    case host::kCom:
        return e::com(seq, randomCaps());
    case host::kRegisterFormat:
        return e::registerFormat(seq, randomFormats());
    case host::kRegisterFormatReply:
        return e::registerFormatReply(seq, r32(), randomFormats());
    case host::kPotentialDrag:
        return e::potentialDrag(seq);
    case host::kDragStart:
        return e::dragStart(seq, object, r32(), r32(), r32(), r32(), randomFormats());
    case host::kDropStart:
        return e::dropStart(seq, object, r32(), r32(), r32(), r32());
    case host::kDropStartReply:
        return e::dropStartReply(seq, r32(), r32());
    case host::kSendFeedback:
        return e::sendFeedback(seq, r32());
    case host::kDragComplete:
        return e::dragComplete(seq, object, r32(), r32());
    default:
        return e::dragCancel(seq);
    }
}

void MessageMutator::mutate(MutatedMessage& m) {
    Bytes& b = m.bytes;
    static const uint8_t edges[] = {0, 1, 0x7F, 0x80, 0xFE, 0xFF};
    const auto byteValue = [&] {
        return chance(50) ? edges[pick(std::size(edges))] : static_cast<uint8_t>(pick(256));
    };
    switch (pick(7)) {
    case 0: {
        // One to four flips; two may hit the same bit and cancel out, so the text in mutations
        // names what was tried, not a certain change.
        const uint32_t flips = 1 + pick(4);
        for (uint32_t k = 0; k < flips && !b.empty(); ++k)
            b[pick(static_cast<uint32_t>(b.size()))] ^= 1u << pick(8);
        m.mutations += " bit-flips";
        break;
    }
    case 1:
        if (!b.empty()) b[pick(static_cast<uint32_t>(b.size()))] = byteValue();
        m.mutations += " byte-set";
        break;
    case 2:
        // The new size is below the old one, possibly 0, and the length field keeps its old value
        // unless the cut removes it.
        if (!b.empty()) b.resize(pick(static_cast<uint32_t>(b.size())));
        m.mutations += " truncated";
        break;
    case 3: {
        const uint32_t more = 1 + pick(chance(80) ? 8 : 64);
        for (uint32_t k = 0; k < more; ++k)
            b.push_back(static_cast<uint8_t>(pick(256)));
        // Half the extended messages get a matching length field, so that they reach the check of
        // the list itself.
        if (chance(50)) setLengthField(b, b.size());
        m.mutations += " extended";
        break;
    }
    case 4: {
        // On an empty message size() - 1 wraps round, but setLengthField then writes nothing.
        const size_t choices[] = {b.size() - 1, b.size() + 1, 0, 0xFFFF, pick(0x10000), b.size() + 3};
        setLengthField(b, choices[pick(std::size(choices))]);
        m.mutations += " length-field";
        break;
    }
    case 5: {
        // Uses the id as it stands now, which an earlier round may have changed, and not baseKind.
        const uint8_t id = b.empty() ? 0 : b[0];
        const size_t at = id >= 1 && id <= 12 ? kLayouts[id].countOffset : 0;
        // The record has no list, or a truncation has cut the count byte off.
        if (at == 0 || at >= b.size()) {
            m.mutations += " count-skipped";
            break;
        }
        const uint8_t old = b[at];
        // The casts wrap at one byte: 255 + 1 gives 0, and 0 - 1 gives 255.
        const uint8_t choices[] = {static_cast<uint8_t>(old + 1), static_cast<uint8_t>(old - 1), 0, 255,
                                   static_cast<uint8_t>(pick(256))};
        b[at] = choices[pick(std::size(choices))];
        // Sometimes the list is made to match the new count, so that edited lists also get through.
        if (chance(30)) {
            // Raising a RegisterFormat's count from 2 to 3 resizes it to 12 + 3 * 4 = 24 bytes.
            // Added bytes all get the same value from 0 to 9.
            b.resize(kLayouts[id].fixedPart + b[at] * kLayouts[id].entrySize, static_cast<uint8_t>(pick(10)));
            setLengthField(b, b.size());
        }
        m.mutations += " count";
        break;
    }
    default:
        // Ids 0 and 13 to 15 are unknown; 1 to 12 may turn the record into another kind whose
        // layout no longer fits.
        if (!b.empty()) b[0] = static_cast<uint8_t>(pick(16));
        m.mutations += " id";
        break;
    }
}

MutatedMessage MessageMutator::next() {
    MutatedMessage m;
    if (chance(8)) {
        m.bytes.resize(pick(kMaxRandomLength + 1));
        for (auto& byte : m.bytes)
            byte = static_cast<uint8_t>(pick(256));
        // Plain noise rarely has a known id and a true length, so half of the long enough messages
        // get both and are tested further in.
        if (m.bytes.size() >= host::kHeaderSize && chance(50)) {
            m.bytes[0] = static_cast<uint8_t>(1 + pick(12));
            setLengthField(m.bytes, m.bytes.size());
        }
        m.mutations = "random";
        return m;
    }
    m.baseKind = static_cast<uint8_t>(1 + pick(12));
    m.bytes = validRecord(m.baseKind);
    // One record in ten stays undamaged, so valid traffic is mixed in with the rest.
    if (chance(10)) {
        m.mutations = "none";
        return m;
    }
    // A second round can build on the first, for example by editing the count of a message already
    // extended.
    const uint32_t rounds = chance(70) ? 1 : 2;
    for (uint32_t k = 0; k < rounds; ++k)
        mutate(m);
    return m;
}

} // namespace integration
