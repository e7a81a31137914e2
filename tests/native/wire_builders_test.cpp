/*
 * Builds each kind of wire message, checks its header and exact size, and reads the fields back
 * through the matching view. Messages start with an 11-byte header, followed by little-endian
 * fields and, in list records, a one-byte count and the items. The shared header check also passes
 * every built message to validateMessage, so builders, views and validators have to agree on one
 * layout. The last test turns to views alone, over bytes that were altered or cut short after
 * building.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <vector>

#include "channel/wire/Builders.h"
#include "channel/wire/ByteOrder.h"
#include "channel/wire/Validators.h"
#include "channel/wire/WireRecords.h"

namespace {

// The size is asserted before the header is read, because the read takes its bytes from the raw
// pointer. A failed assertion leaves only this helper, and the calling test goes on.
void expectHeader(const std::vector<uint8_t>& bytes, DNDCommandId id, uint32_t seq, size_t length) {
    ASSERT_EQ(bytes.size(), length);
    const DNDCommandHeader header = DNDCommandHeader::read(bytes.data());
    EXPECT_EQ(header.command, static_cast<uint8_t>(id));
    EXPECT_EQ(header.sequence, seq);
    EXPECT_EQ(header.length, length);
    // The command takes byte 0, the sequence bytes 1 to 4 and the length bytes 5 and 6, which
    // leaves bytes 7 to 10 reserved.
    for (size_t i = 7; i < kHeaderSize; ++i)
        EXPECT_EQ(bytes[i], 0) << "reserved byte " << i;
    EXPECT_NO_THROW(validateMessage(static_cast<uint8_t>(id), bytes.data(), bytes.size()));
}

// Values run upwards from 0xC000, so 255 formats end at 0xC0FE. No two are equal, which makes a
// shifted or repeated item visible in a comparison.
std::vector<uint32_t> formatRun(size_t n) {
    std::vector<uint32_t> formats(n);
    std::iota(formats.begin(), formats.end(), 0xC000u);
    return formats;
}

TEST(WireHeader, LittleEndianLayout) {
    uint8_t bytes[kHeaderSize];
    // The filler is non-zero so that the test fails unless write itself clears the four reserved
    // bytes.
    std::fill(std::begin(bytes), std::end(bytes), 0xEE);
    DNDCommandHeader{7, 0x11223344, 0x0428}.write(bytes);
    const uint8_t expected[kHeaderSize] = {7, 0x44, 0x33, 0x22, 0x11, 0x28, 0x04, 0, 0, 0, 0};
    EXPECT_TRUE(std::equal(std::begin(bytes), std::end(bytes), std::begin(expected)));
}

TEST(WireBuilders, CapsRoundTripKeepsOpaqueBytes) {
    // The ids are out of order and some reserved bytes are non-zero, so sorting the entries or
    // clearing those bytes on the way would be noticed.
    const CapabilityEntry entries[] = {{3, {0, 0}}, {1, {0xAB, 0xCD}}, {7, {0, 1}}};
    for (DNDCommandId id : {DNDCommandId::Syn, DNDCommandId::Ack, DNDCommandId::Com}) {
        // The length is 12 + 3 * 3 = 21: header, count byte and three entries of three bytes.
        const std::vector<uint8_t> bytes = buildCapsMessage(id, 0x80000001u, entries, 3);
        expectHeader(bytes, id, 0x80000001u, 21);
        // One view type reads all three commands, since Syn, Ack and Com share the same layout.
        const _DND_ACK view(bytes.data(), bytes.size());
        EXPECT_EQ(view.sequence(), 0x80000001u);
        ASSERT_EQ(view.count(), 3);
        EXPECT_EQ(view.entriesData(), bytes.data() + 12);
        const std::vector<CapabilityEntry> read = view.entries();
        ASSERT_EQ(read.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(read[i].id, entries[i].id);
            EXPECT_EQ(read[i].reserved[0], entries[i].reserved[0]);
            EXPECT_EQ(read[i].reserved[1], entries[i].reserved[1]);
        }
        EXPECT_THROW(view.entry(3), std::out_of_range);
    }
}

TEST(WireBuilders, CapsEmptyAndFull) {
    // A null list is accepted with a count of 0; with a count of 1 it is refused, as
    // CapsRefusesOtherRecords checks.
    expectHeader(buildCapsMessage(DNDCommandId::Syn, 1, nullptr, 0), DNDCommandId::Syn, 1, 12);
    // 255 is the largest count one byte can carry and gives a message of 777 bytes.
    std::vector<CapabilityEntry> many(255, CapabilityEntry{2, {0, 0}});
    expectHeader(buildCapsMessage(DNDCommandId::Com, 2, many.data(), 255), DNDCommandId::Com, 2,
                 12 + 3 * 255);
}

TEST(WireBuilders, CapsRefusesOtherRecords) {
    const CapabilityEntry entry{1, {0, 0}};
    // DragStart is a known command but has no capability list, so the builder refuses it just as
    // it refuses the unknown id 0.
    EXPECT_THROW(buildCapsMessage(DNDCommandId::DragStart, 1, &entry, 1), std::invalid_argument);
    EXPECT_THROW(buildCapsMessage(static_cast<DNDCommandId>(0), 1, &entry, 1), std::invalid_argument);
    EXPECT_THROW(buildCapsMessage(DNDCommandId::Syn, 1, nullptr, 1), std::invalid_argument);
}

TEST(WireBuilders, RegisterFormatRoundTrip) {
    const std::vector<uint32_t> formats = {0xD002, 0xD003, 15};
    const std::vector<uint8_t> bytes = buildRegisterFormat(9, 3, formats.data());
    expectHeader(bytes, DNDCommandId::RegisterFormat, 9, 24);
    const _DND_REGISTERFORMAT view(bytes.data(), bytes.size());
    EXPECT_EQ(view.count(), 3);
    EXPECT_EQ(view.formats(), formats);
    EXPECT_EQ(view.format(2), 15u);
    EXPECT_EQ(view.formatsData(), bytes.data() + 12);
    // Reading the second item straight from the bytes, four past the first, checks the item width
    // without relying on formats().
    EXPECT_EQ(readU32(view.formatsData() + 4), 0xD003u);

    expectHeader(buildRegisterFormat(10, 0, nullptr), DNDCommandId::RegisterFormat, 10, 12);
}

TEST(WireBuilders, RegisterFormatReplyRoundTrip) {
    const std::vector<uint32_t> formats = {15, 0xD002};
    // Four status bytes come on top of the header and count byte, so the list starts at 16 and two
    // formats end at 24.
    const std::vector<uint8_t> bytes = buildRegisterFormatReply(4, 0xFFFFFFFE, 2, formats.data());
    expectHeader(bytes, DNDCommandId::RegisterFormatReply, 4, 24);
    const _DND_REGISTERFORMATREPLY view(bytes.data(), bytes.size());
    EXPECT_EQ(view.status(), 0xFFFFFFFEu);
    EXPECT_EQ(view.count(), 2);
    EXPECT_EQ(view.formats(), formats);
    EXPECT_EQ(view.formatsData(), bytes.data() + 16);

    const std::vector<uint8_t> empty = buildRegisterFormatReply(5, 0, 0, nullptr);
    expectHeader(empty, DNDCommandId::RegisterFormatReply, 5, 16);
    EXPECT_TRUE(_DND_REGISTERFORMATREPLY(empty.data(), empty.size()).formats().empty());
}

TEST(WireBuilders, DragStartRoundTrip) {
    const std::vector<uint32_t> formats = {0xD002};
    const std::vector<uint8_t> bytes =
        buildDragStart(5, 0x0123456789ABCDEFull, 0x11, 0xFFFFFFF6, 300, 7, 1, formats.data());
    expectHeader(bytes, DNDCommandId::DragStart, 5, 40);
    const _DND_DRAGSTART view(bytes.data(), bytes.size());
    EXPECT_EQ(view.object(), 0x0123456789ABCDEFull);
    EXPECT_EQ(bytes[11], 0xEF); // low byte first
    EXPECT_EQ(view.keyState(), 0x11u);
    EXPECT_EQ(view.x(), 0xFFFFFFF6u);
    EXPECT_EQ(view.y(), 300u);
    EXPECT_EQ(view.effect(), 7u);
    EXPECT_EQ(view.count(), 1);
    EXPECT_EQ(view.formats(), formats);
    EXPECT_EQ(view.formatsData(), bytes.data() + 36);

    expectHeader(buildDragStart(6, 1, 2, 3, 4, 5, 0, nullptr), DNDCommandId::DragStart, 6, 36);
}

TEST(WireBuilders, FixedRecordsRoundTrip) {
    // DropStart has the same fields as DragStart without the count and list, hence 35 bytes
    // instead of 36.
    const std::vector<uint8_t> drop = buildDropStart(1, 0xFEDCBA9876543210ull, 1, 2, 3, 1);
    expectHeader(drop, DNDCommandId::DropStart, 1, 35);
    const _DND_DROPSTART dropView(drop.data(), drop.size());
    EXPECT_EQ(dropView.object(), 0xFEDCBA9876543210ull);
    EXPECT_EQ(dropView.keyState(), 1u);
    EXPECT_EQ(dropView.x(), 2u);
    EXPECT_EQ(dropView.y(), 3u);
    EXPECT_EQ(dropView.effect(), 1u);

    const std::vector<uint8_t> reply = buildDropStartReply(2, 4, 0x80004005);
    expectHeader(reply, DNDCommandId::DropStartReply, 2, 19);
    EXPECT_EQ(_DND_DROPSTARTREPLY(reply.data(), reply.size()).effect(), 4u);
    EXPECT_EQ(_DND_DROPSTARTREPLY(reply.data(), reply.size()).result(), 0x80004005u);

    const std::vector<uint8_t> feedback = buildSendFeedback(3, 2);
    expectHeader(feedback, DNDCommandId::SendFeedback, 3, 15);
    EXPECT_EQ(_DND_SENDFEEDBACK(feedback.data(), feedback.size()).effect(), 2u);

    const std::vector<uint8_t> complete = buildDragComplete(4, 42, 1, 0x00040100);
    expectHeader(complete, DNDCommandId::DragComplete, 4, 27);
    const _DND_DRAGCOMPLETE completeView(complete.data(), complete.size());
    EXPECT_EQ(completeView.object(), 42u);
    EXPECT_EQ(completeView.effect(), 1u);
    EXPECT_EQ(completeView.result(), 0x00040100u);

    // These two are a bare header. The sequence numbers are the ends of the 32-bit range and have
    // to pass through unchanged.
    expectHeader(buildPotentialDrag(0xFFFFFFFF), DNDCommandId::PotentialDrag, 0xFFFFFFFF, 11);
    expectHeader(buildDragCancel(0), DNDCommandId::DragCancel, 0, 11);
}

TEST(WireBuilders, LargestRecords) {
    const std::vector<uint32_t> formats = formatRun(255);
    // With 255 formats of four bytes the list takes 1020 bytes, so the totals here are 36, 16 and
    // 12 plus 1020. They need both bytes of the length field.
    const std::vector<uint8_t> drag = buildDragStart(1, 0, 0, 0, 0, 1, 255, formats.data());
    expectHeader(drag, DNDCommandId::DragStart, 1, 1056);
    EXPECT_EQ(_DND_DRAGSTART(drag.data(), drag.size()).formats(), formats);

    const std::vector<uint8_t> reply = buildRegisterFormatReply(2, 0, 255, formats.data());
    expectHeader(reply, DNDCommandId::RegisterFormatReply, 2, 1036);
    EXPECT_EQ(_DND_REGISTERFORMATREPLY(reply.data(), reply.size()).formats(), formats);

    const std::vector<uint8_t> reg = buildRegisterFormat(3, 255, formats.data());
    expectHeader(reg, DNDCommandId::RegisterFormat, 3, 1032);
    EXPECT_EQ(_DND_REGISTERFORMAT(reg.data(), reg.size()).formats(), formats);
}

TEST(WireViews, ReadsStayInsideTheDeliveredBytes) {
    // A view over bytes no validator saw must not read past them.
    std::vector<uint8_t> bytes = buildDragStart(1, 0, 0, 0, 0, 0, 0, nullptr);
    // Byte 35 is the count, the last byte of this 36-byte message. Five formats would need 20 more
    // bytes.
    bytes[35] = 5; // count that the bytes do not hold
    // Constructing the view over such bytes does not throw; the check comes with each read.
    const _DND_DRAGSTART view(bytes.data(), bytes.size());
    EXPECT_THROW(view.format(0), std::out_of_range);
    EXPECT_THROW(view.formats(), std::out_of_range);
    // The buffer still holds 36 bytes, so the throw shows that the view goes by the size it was
    // given and not by what lies behind the pointer.
    const _DND_DROPSTART truncated(bytes.data(), 20);
    EXPECT_THROW(truncated.x(), std::out_of_range);
    EXPECT_THROW(_DND_DRAGCANCEL(bytes.data(), 4).header(), std::out_of_range);
}

} // namespace
