/*
 * Builds the channel's records from field values and reads received bytes back into a PeerMessage,
 * which can also be printed as one line of text. Every record starts with the same 11 header
 * bytes, and the id in the first byte decides which fields follow. The encoders fix the total
 * length up front, write the header with it and then append the fields in wire order. Reading
 * checks the size against the id's fixed part before touching a field, keeps what could be read
 * and notes the first thing wrong in the message's error.
 */
#include "host/PeerWire.h"

#include <cstdio>
#include <sstream>

namespace host {
namespace {

// Writes the id at offset 0, the sequence number at 1, the length at 5 and four zero bytes at 7,
// which makes 11. The total must count the header and all that the caller appends afterwards,
// since nothing checks it later: dropStartReply passes 19 and then appends two 4-byte fields.
Bytes header(uint8_t id, uint32_t seq, size_t totalLength) {
    Bytes out;
    out.reserve(totalLength);
    appendU8(out, id);
    appendU32(out, seq);
    appendU16(out, static_cast<uint16_t>(totalLength));
    appendU32(out, 0);
    return out;
}

// Shared by the three handshake records, which differ only in their id. Each entry takes 3 bytes
// after the 12 fixed ones, so three capabilities give 12 + 9 = 21. The count is a single byte, so
// it matches the list only up to 255 entries.
Bytes capsRecord(uint8_t id, uint32_t seq, const std::vector<Capability>& caps) {
    Bytes out = header(id, seq, 12 + 3 * caps.size());
    appendU8(out, static_cast<uint8_t>(caps.size()));
    for (const auto& c : caps) {
        appendU8(out, c.id);
        appendU8(out, c.extra1);
        appendU8(out, c.extra2);
    }
    return out;
}

// Writes the entries only; the caller must already have appended the count byte that stands before
// them.
void appendFormats(Bytes& out, const std::vector<uint32_t>& formats) {
    for (uint32_t f : formats)
        appendU32(out, f);
}

// DragStart and DropStart carry the same fields, at offsets 11 to 34.
void appendDragFields(Bytes& out, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y,
                      uint32_t effect) {
    // Eight bytes and four times four make 24, so the fields end at offset 35, just behind the
    // 11-byte header. The order must match readDragFields.
    appendU64(out, object);
    appendU32(out, keyState);
    appendU32(out, x);
    appendU32(out, y);
    appendU32(out, effect);
}

// Reads up to offset 35 without a check of its own, so the caller must have compared the size with
// fixedPart first, as decode does.
void readDragFields(PeerMessage& m, const uint8_t* p) {
    m.object = readU64(p, 11);
    m.keyState = readU32(p, 19);
    m.x = readU32(p, 23);
    m.y = readU32(p, 27);
    m.effect = readU32(p, 31);
}

// Only the object is printed in hexadecimal. The stream keeps its number base, so it has to go
// back to decimal before the next field.
void describeDragFields(std::ostream& out, const PeerMessage& m) {
    out << " object=0x" << std::hex << m.object << std::dec << " keyState=" << m.keyState << " x=" << m.x
        << " y=" << m.y << " effect=" << m.effect;
}

// Bytes before the list (the whole record when it has none). The server reads leniently: a list of no
// entries is a complete message here, whatever the module's own validators make of it.
size_t fixedPart(uint8_t id) {
    // Each value is the 11 header bytes plus the fixed fields. RegisterFormatReply has a 4-byte
    // status and a count byte, so 16; DragStart has 24 bytes of drag fields and a count byte, so
    // 36; DropStart has no count, so 35. Zero marks an unknown id and cannot clash with a real
    // record, as none is shorter than its header.
    switch (id) {
    case kSyn:
    case kAck:
    case kCom:
    case kRegisterFormat:
        return 12;
    case kRegisterFormatReply:
        return 16;
    case kPotentialDrag:
    case kDragCancel:
        return 11;
    case kDragStart:
        return 36;
    case kDropStart:
        return 35;
    case kDropStartReply:
        return 19;
    case kSendFeedback:
        return 15;
    case kDragComplete:
        return 27;
    default:
        return 0;
    }
}

// Records whose size may exceed fixedPart. A new record with a list must be named here too, or
// decode reports its entries as surplus bytes.
bool hasList(uint8_t id) {
    return id == kSyn || id == kAck || id == kCom || id == kRegisterFormat || id == kRegisterFormatReply ||
           id == kDragStart;
}

std::string hex(const Bytes& bytes) {
    std::string out;
    char buf[4];
    for (uint8_t b : bytes) {
        // Two digits and the terminator fit the buffer, and the padding keeps leading zeros, so
        // the byte 10 becomes 0a and every byte takes two characters.
        std::snprintf(buf, sizeof buf, "%02x", b);
        out += buf;
    }
    return out;
}

} // namespace

std::vector<uint8_t> PeerMessage::capIds() const {
    std::vector<uint8_t> ids;
    for (const auto& c : caps)
        ids.push_back(c.id);
    return ids;
}

const char* commandName(uint8_t id) {
    static const char* const names[] = {
        "DNDSyn",    "DNDAck",    "DNDCom",         "RegisterFormat", "RegisterFormatReply", "PotentialDrag",
        "DragStart", "DropStart", "DropStartReply", "SendFeedback",   "DragComplete",        "DragCancel"};
    // Ids start at 1 and the table at 0, so its order must follow CommandId: id 7 picks entry 6,
    // DragStart. Ids outside 1 to 12 never index the table.
    return id >= 1 && id <= 12 ? names[id - 1] : "Unknown";
}

// Keeps order and duplicates of the ids and sets both extra bytes to zero.
std::vector<Capability> capabilities(const std::vector<uint8_t>& ids) {
    std::vector<Capability> caps;
    for (uint8_t id : ids)
        caps.push_back({id, 0, 0});
    return caps;
}

// The raw bytes are kept whatever happens. The three early returns leave the fields behind the
// header at their defaults; errors found later still leave the fields that could be read filled
// in.
PeerMessage decode(const Bytes& bytes) {
    PeerMessage m;
    m.raw = bytes;
    const size_t n = bytes.size();
    if (n < kHeaderSize) {
        m.error = "shorter than the header";
        return m;
    }
    const uint8_t* p = bytes.data();
    m.id = readU8(p, 0);
    m.seq = readU32(p, 1);
    m.length = readU16(p, 5);
    const size_t minimum = fixedPart(m.id);
    if (minimum == 0) {
        m.error = "unknown command id";
        return m;
    }
    // Makes the fixed offsets below readable, including the count bytes at 11, 15 and 35.
    if (n < minimum) {
        m.error = "shorter than its record";
        return m;
    }
    // Decoding goes on after this, and all bounds below use the delivered size, not the length
    // that the header claims.
    if (m.length != n) m.error = "length field differs from the delivered length";

    auto readFormats = [&](size_t countAt, size_t listAt) {
        // Reads an entry only when its last byte lies inside the message, but returns the
        // announced count so that the caller can compare the two. A RegisterFormat of 20 bytes
        // with count 3 yields the entries at 12 and 16; the third would end at 24, so the caller
        // reports the difference.
        const size_t count = p[countAt];
        for (size_t i = 0; i < count && listAt + 4 * (i + 1) <= n; ++i)
            m.formats.push_back(readU32(p, listAt + 4 * i));
        return count;
    };
    switch (m.id) {
    case kSyn:
    case kAck:
    case kCom: {
        const size_t count = p[11];
        // An entry cut off by the end of the message is dropped whole: with count 2 and 17 bytes,
        // only the entry at 12 to 14 is taken.
        for (size_t i = 0; i < count && 12 + 3 * (i + 1) <= n; ++i)
            m.caps.push_back({p[12 + 3 * i], p[13 + 3 * i], p[14 + 3 * i]});
        // The size must match exactly, so surplus bytes count as an error as well as missing ones.
        // An earlier length field error is kept, because the first finding wins.
        if (n != 12 + 3 * count && m.error.empty()) m.error = "list length differs from its count";
        break;
    }
    case kRegisterFormat: {
        const size_t count = readFormats(11, 12);
        if (n != 12 + 4 * count && m.error.empty()) m.error = "list length differs from its count";
        break;
    }
    case kRegisterFormatReply: {
        m.status = readU32(p, 11);
        const size_t count = readFormats(15, 16);
        if (n != 16 + 4 * count && m.error.empty()) m.error = "list length differs from its count";
        break;
    }
    case kDragStart: {
        readDragFields(m, p);
        const size_t count = readFormats(35, 36);
        // Only a list that is too long for the message is an error here; bytes behind the list are
        // accepted. With count 1 the list ends at 40, so 44 delivered bytes pass and 38 do not.
        if (36 + 4 * count > n && m.error.empty()) m.error = "list runs past the message";
        break;
    }
    case kDropStart:
        readDragFields(m, p);
        break;
    case kDropStartReply:
        m.effect = readU32(p, 11);
        m.result = readU32(p, 15);
        break;
    case kSendFeedback:
        m.effect = readU32(p, 11);
        break;
    case kDragComplete:
        m.object = readU64(p, 11);
        m.effect = readU32(p, 19);
        m.result = readU32(p, 23);
        break;
    default:
        break;
    }
    // Records without a list must have exactly their fixed size, so a 36-byte DropStart fails
    // here. Those with a list were already judged in their own case.
    if (m.error.empty() && n != minimum && !hasList(m.id)) m.error = "longer than its record";
    return m;
}

std::string describe(const Bytes& bytes) {
    return describe(decode(bytes));
}

std::string describe(const PeerMessage& m) {
    std::ostringstream out;
    // Too short for an id and a sequence number to have been decoded, so the bytes themselves are
    // shown.
    if (m.raw.size() < kHeaderSize) {
        out << "malformed (" << m.raw.size() << " bytes: " << hex(m.raw) << ")";
        return out.str();
    }
    out << commandName(m.id) << " seq=" << m.seq << " length=" << m.length;
    // Puts a comma before every value but the first; an empty list still prints its label with
    // empty brackets.
    auto list = [&](const char* label, const auto& values) {
        out << ' ' << label << "=[";
        for (size_t i = 0; i < values.size(); ++i)
            out << (i ? "," : "") << values[i];
        out << ']';
    };
    switch (m.id) {
    case kSyn:
    case kAck:
    case kCom: {
        // Widened from uint8_t, which a stream would print as a character instead of a number.
        std::vector<unsigned> ids;
        for (const auto& c : m.caps)
            ids.push_back(c.id);
        out << " count=" << ids.size();
        list("features", ids);
        break;
    }
    case kRegisterFormat:
        list("formats", m.formats);
        break;
    case kRegisterFormatReply:
        out << " status=" << m.status;
        list("formats", m.formats);
        break;
    case kDragStart:
        describeDragFields(out, m);
        list("formats", m.formats);
        break;
    case kDropStart:
        describeDragFields(out, m);
        break;
    case kDropStartReply:
        out << " effect=" << m.effect << " result=0x" << std::hex << m.result << std::dec;
        break;
    case kSendFeedback:
        out << " effect=" << m.effect;
        break;
    case kDragComplete:
        out << " object=0x" << std::hex << m.object << std::dec << " effect=" << m.effect << " result=0x"
            << std::hex << m.result << std::dec;
        break;
    default:
        break;
    }
    // Comes after the fields, so a damaged record still shows what could be read from it along
    // with the reason.
    if (!m.wellFormed()) out << " malformed: " << m.error << " (" << m.raw.size() << " bytes)";
    return out.str();
}

namespace encode {

Bytes syn(uint32_t seq, const std::vector<Capability>& caps) {
    return capsRecord(kSyn, seq, caps);
}
Bytes ack(uint32_t seq, const std::vector<Capability>& caps) {
    return capsRecord(kAck, seq, caps);
}
Bytes com(uint32_t seq, const std::vector<Capability>& caps) {
    return capsRecord(kCom, seq, caps);
}

// Each format takes 4 bytes, so two of them make a record of 12 + 8 = 20 bytes.
Bytes registerFormat(uint32_t seq, const std::vector<uint32_t>& formats) {
    Bytes out = header(kRegisterFormat, seq, 12 + 4 * formats.size());
    appendU8(out, static_cast<uint8_t>(formats.size()));
    appendFormats(out, formats);
    return out;
}

// The status stands before the count, which moves the count to offset 15 and the list to 16.
Bytes registerFormatReply(uint32_t seq, uint32_t status, const std::vector<uint32_t>& formats) {
    Bytes out = header(kRegisterFormatReply, seq, 16 + 4 * formats.size());
    appendU32(out, status);
    appendU8(out, static_cast<uint8_t>(formats.size()));
    appendFormats(out, formats);
    return out;
}

Bytes potentialDrag(uint32_t seq) {
    return header(kPotentialDrag, seq, 11);
}

// The count byte follows the drag fields at offset 35, and the formats start at 36.
Bytes dragStart(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y, uint32_t effect,
                const std::vector<uint32_t>& formats) {
    Bytes out = header(kDragStart, seq, 36 + 4 * formats.size());
    appendDragFields(out, object, keyState, x, y, effect);
    appendU8(out, static_cast<uint8_t>(formats.size()));
    appendFormats(out, formats);
    return out;
}

Bytes dropStart(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y, uint32_t effect) {
    Bytes out = header(kDropStart, seq, 35);
    appendDragFields(out, object, keyState, x, y, effect);
    return out;
}

Bytes dropStartReply(uint32_t seq, uint32_t effect, uint32_t result) {
    Bytes out = header(kDropStartReply, seq, 19);
    appendU32(out, effect);
    appendU32(out, result);
    return out;
}

Bytes sendFeedback(uint32_t seq, uint32_t effect) {
    Bytes out = header(kSendFeedback, seq, 15);
    appendU32(out, effect);
    return out;
}

// The 8-byte object leads, so the effect lands at 19 and the result at 23, where decode reads
// them.
Bytes dragComplete(uint32_t seq, uint64_t object, uint32_t effect, uint32_t result) {
    Bytes out = header(kDragComplete, seq, 27);
    appendU64(out, object);
    appendU32(out, effect);
    appendU32(out, result);
    return out;
}

Bytes dragCancel(uint32_t seq) {
    return header(kDragCancel, seq, 11);
}

} // namespace encode
} // namespace host
