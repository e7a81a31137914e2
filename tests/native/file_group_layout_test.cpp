/*
 * Pins the byte arithmetic and field placement of a file group: a 4-byte count followed by records
 * of 592 bytes. Sizes come first, then whether a block can hold the count it announces, then one
 * record written and read back field by field. Field offsets come from the layout header, so the
 * literal sizes are what expose a changed record length.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "channel/wire/ByteOrder.h"
#include "client/data/records/FileGroupLayout.h"

namespace {

using namespace file_group;

TEST(FileGroupLayout, SizesOfGroupsAtTheLimitsOfAThirtyTwoBitSize) {
    EXPECT_EQ(groupBytes(0), 4u);
    EXPECT_EQ(groupBytes(1), 596u);
    EXPECT_EQ(groupBytes(3), 3u * 592 + 4);
    EXPECT_EQ(kMaxItems, 7255012u);
    EXPECT_EQ(groupBytes(kMaxItems), 4294967108ull);
    // One more record needs 4294967700 bytes, past the 4294967295 that 32 bits can hold.
    EXPECT_GT(groupBytes(kMaxItems + 1), 0xFFFFFFFFull);
    // A count taken from a block cannot wrap the arithmetic.
    EXPECT_EQ(groupBytes(0xFFFFFFFFu), 4 + 592ull * 0xFFFFFFFFull);
}

TEST(FileGroupLayout, ABlockHoldsAGroupOnlyWithEveryRecordItAnnounces) {
    struct Case {
        uint64_t blockBytes;
        uint32_t count;
        bool holds;
    };
    // Limits are tried one byte short and exact, as with 1187 and 1188 for two records. In the
    // last row the 4294967700 bytes needed, cut to 32 bits, would be 404 and would pass.
    const Case cases[] = {
        {0, 0, false},
        {3, 0, false},
        {4, 0, true},
        {596, 0, true},
        {595, 1, false},
        {596, 1, true},
        {1187, 2, false},
        {1188, 2, true},
        {4096, 0xFFFFFFFF, false},
        {0xFFFFFFFFull, 7255013, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(holdsGroup(c.blockBytes, c.count), c.holds)
            << c.blockBytes << " bytes, " << c.count << " items";
    }
}

TEST(FileGroupLayout, ALocalItemFillsItsRecordAndLeavesTheRestZero) {
    std::vector<uint8_t> group(groupBytes(2), 0);
    const std::u16string name = u"d\\s\\y \u00e9.txt";
    LocalItem item;
    item.attributes = 0x10;
    item.lastWriteTime = 0x01D9'0000'1234'5678ull;
    // The two halves differ, so swapped words would show.
    item.size = 0x1'0000'0007ull;
    item.name = name.data();
    item.nameLength = name.size();
    writeCount(group.data(), 2);
    writeLocalItem(group.data(), 1, item);

    EXPECT_EQ(readU32(group.data()), 2u);
    // Filling record 1 must leave its neighbour untouched.
    for (size_t i = 4; i < 4 + kRecordSize; ++i)
        ASSERT_EQ(group[i], 0) << "record 0 byte " << i;
    const uint8_t* record = group.data() + 4 + kRecordSize;
    EXPECT_EQ(readU32(record + kFlags), 0x80000064u);
    EXPECT_EQ(readU32(record + kAttributes), 0x10u);
    EXPECT_EQ(readU64(record + kCreationTime), 0u);
    EXPECT_EQ(readU64(record + kLastAccessTime), 0u);
    EXPECT_EQ(readU64(record + kLastWriteTime), item.lastWriteTime);
    EXPECT_EQ(readU32(record + kSizeHigh), 1u);
    EXPECT_EQ(readU32(record + kSizeLow), 7u);
    for (size_t i = 0; i < name.size(); ++i)
        EXPECT_EQ(readU16(record + kName + 2 * i), name[i]);
    for (size_t i = name.size(); i < kNameChars; ++i)
        ASSERT_EQ(readU16(record + kName + 2 * i), 0) << i;
    for (size_t i = 4; i < 36; ++i)
        ASSERT_EQ(record[i], 0) << "clsid, size, point byte " << i;
}

} // namespace
