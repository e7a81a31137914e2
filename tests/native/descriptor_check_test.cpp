// The check of a server's file group descriptor: sizes against item counts, and every name form that a
// local application must never be handed, beside the legal forms that must pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "channel/wire/ByteOrder.h"
#include "client/data/records/FileGroupDescriptorCheck.h"
#include "client/data/records/FileGroupLayout.h"
#include "client/data/records/OpenStreamRequest.h"

namespace {

// A descriptor of `count` entries in `size` bytes (at least the header), the names written as UTF-16.
std::vector<uint8_t> descriptor(const std::vector<std::u16string>& names, uint64_t extra = 0) {
    // The zero fill terminates every name shorter than its field and leaves the other record
    // fields 0. With 592-byte records, two names and no extra make 4 + 2 x 592 = 1188 bytes.
    std::vector<uint8_t> bytes(4 + file_group::kRecordSize * names.size() + extra, 0);
    writeU32(bytes.data(), static_cast<uint32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        uint8_t* name = bytes.data() + 4 + file_group::kRecordSize * i + file_group::kName;
        // Stops at the end of the field and adds no terminator, so a name of 260 units fills the
        // field completely, which is the unterminated case. With 259 units the last one stays 0.
        for (size_t c = 0; c < names[i].size() && c < file_group::kNameChars; ++c)
            writeU16(name + 2 * c, names[i][c]);
    }
    return bytes;
}

// Puts the name in the second entry, behind a legal one, so a refusal has to report item 1 and
// cannot pass with an index that was merely left at 0. The item is checked for refusals only.
DescriptorVerdict verdictOf(const std::u16string& name) {
    const std::vector<uint8_t> bytes = descriptor({u"first.txt", name});
    const DescriptorCheck result = checkFileGroupDescriptor(bytes.data(), bytes.size());
    if (result.verdict != DescriptorVerdict::Valid) {
        EXPECT_EQ(result.item, 1u);
    }
    return result.verdict;
}

struct NameCase {
    std::u16string name;
    DescriptorVerdict verdict;
};

TEST(DescriptorCheck, RefusesEveryNameThatCouldLeaveTheDropFolder) {
    // Where a name breaks several rules, the row fixes which verdict wins: a leading separator
    // gives NameNotRelative even if ? or : follows, while a drive letter is refused for its colon.
    // Both slashes separate components, and an empty component is refused in the middle as well as
    // after a trailing separator. Dots are refused only when the whole component is . or .., so
    // "a.." and "..." pass.
    const std::vector<NameCase> cases = {
        {u"", DescriptorVerdict::NameEmpty},
        {u"\\abs.txt", DescriptorVerdict::NameNotRelative},
        {u"/abs.txt", DescriptorVerdict::NameNotRelative},
        {u"\\\\server\\share\\x.txt", DescriptorVerdict::NameNotRelative},
        {u"\\\\?\\C:\\x.txt", DescriptorVerdict::NameNotRelative},
        {u"C:\\x.txt", DescriptorVerdict::NameForbiddenCharacter},
        {u"C:x.txt", DescriptorVerdict::NameForbiddenCharacter},
        {u"file.txt:stream", DescriptorVerdict::NameForbiddenCharacter},
        {u"a\x01.txt", DescriptorVerdict::NameForbiddenCharacter},
        {u"tab\there", DescriptorVerdict::NameForbiddenCharacter},
        {u"a<b", DescriptorVerdict::NameForbiddenCharacter},
        {u"a>b", DescriptorVerdict::NameForbiddenCharacter},
        {u"a\"b", DescriptorVerdict::NameForbiddenCharacter},
        {u"a|b", DescriptorVerdict::NameForbiddenCharacter},
        {u"a?b", DescriptorVerdict::NameForbiddenCharacter},
        {u"a*b", DescriptorVerdict::NameForbiddenCharacter},
        {u"..", DescriptorVerdict::NameBadComponent},
        {u".", DescriptorVerdict::NameBadComponent},
        {u"..\\x.txt", DescriptorVerdict::NameBadComponent},
        {u"../x.txt", DescriptorVerdict::NameBadComponent},
        {u"sub\\..\\..\\x.txt", DescriptorVerdict::NameBadComponent},
        {u"sub\\.\\x.txt", DescriptorVerdict::NameBadComponent},
        {u"sub\\\\x.txt", DescriptorVerdict::NameBadComponent},
        {u"sub\\", DescriptorVerdict::NameBadComponent},
        {u"sub/..", DescriptorVerdict::NameBadComponent},
        {std::u16string(260, u'x'), DescriptorVerdict::NameUnterminated},
        // Legal forms.
        {u"a..b.txt", DescriptorVerdict::Valid},
        {u"..a", DescriptorVerdict::Valid},
        {u"a..", DescriptorVerdict::Valid},
        {u"...", DescriptorVerdict::Valid},
        {u"name with spaces.txt", DescriptorVerdict::Valid},
        {u"\u00e9t\u00e9\\\u65e5\u672c.txt", DescriptorVerdict::Valid},
        {u"sub\\deeper/x.txt", DescriptorVerdict::Valid},
        {u".hidden", DescriptorVerdict::Valid},
        {std::u16string(259, u'x'), DescriptorVerdict::Valid},
    };
    for (const NameCase& c : cases) {
        // Narrowing to char can garble non-ASCII names, but only in the failure text; the check
        // itself gets the UTF-16 name.
        EXPECT_EQ(verdictOf(c.name), c.verdict) << std::string(c.name.begin(), c.name.end());
    }
}

TEST(DescriptorCheck, CountsAgainstSizesAtTheLimits) {
    struct SizeCase {
        uint32_t count;
        uint64_t entries; // descriptors present
        int64_t extra;    // bytes beyond them (negative: fewer)
        DescriptorVerdict verdict;
    };
    // A count of n needs 4 + 592 x n bytes. Two entries need 1188, so one entry with 591 bytes
    // more, 1187 in all, is a single byte short. Surplus bytes are accepted, even with a count of
    // 0.
    const std::vector<SizeCase> cases = {
        {0, 0, 0, DescriptorVerdict::Valid},
        {0, 0, 100, DescriptorVerdict::Valid},
        {1, 1, 0, DescriptorVerdict::Valid},
        {1, 1, -1, DescriptorVerdict::CountTooLarge},
        {2, 1, 591, DescriptorVerdict::CountTooLarge},
        {2, 2, 0, DescriptorVerdict::Valid},
        {3, 3, 1, DescriptorVerdict::Valid},
        // 592 x count wraps a 32-bit computation to a small number; in 64 bits it does not.
        {0xFFFFFFFF, 1, 0, DescriptorVerdict::CountTooLarge},
        {0x80000000, 1, 0, DescriptorVerdict::CountTooLarge},
        {0x10000000, 1, 0, DescriptorVerdict::CountTooLarge}, // 592 x 2^28 is 37 x 2^32: 0 in 32 bits
    };
    for (const SizeCase& c : cases) {
        std::vector<std::u16string> names(c.entries, u"f.txt");
        // The helper's extra is unsigned, so a negative value goes in as 0 and is cut off the end
        // by the resize that follows: one entry with -1 leaves 596 - 1 = 595 bytes.
        std::vector<uint8_t> bytes = descriptor(names, c.extra > 0 ? c.extra : 0);
        if (c.extra < 0) bytes.resize(bytes.size() + c.extra);
        // Replaces the count that descriptor() took from the names, so the claimed number can
        // differ from the entries present.
        writeU32(bytes.data(), c.count);
        const DescriptorCheck result = checkFileGroupDescriptor(bytes.data(), bytes.size());
        EXPECT_EQ(result.verdict, c.verdict) << "count " << c.count << " in " << bytes.size() << " bytes";
        // The claimed count is reported as read, also when the verdict refuses it.
        EXPECT_EQ(result.count, c.count);
    }
}

TEST(DescriptorCheck, BuffersShorterThanTheCountAreRefused) {
    // One byte less than the 4-byte count field, so not even the count can be read.
    const uint8_t three[3] = {1, 0, 0};
    EXPECT_EQ(checkFileGroupDescriptor(three, sizeof three).verdict, DescriptorVerdict::TooShort);
    EXPECT_EQ(checkFileGroupDescriptor(three, 0).verdict, DescriptorVerdict::TooShort);
    // 600 bytes would be enough for one whole entry (596), so the size alone gives no reason to
    // refuse: the null pointer has to be noticed before the count is read.
    EXPECT_EQ(checkFileGroupDescriptor(nullptr, 600).verdict, DescriptorVerdict::TooShort);
}

TEST(DescriptorCheck, NamesAreCheckedInEveryEntry) {
    // Three legal names come first, so a check that stopped early would miss the bad one at index
    // 3.
    const std::vector<uint8_t> bytes = descriptor({u"a.txt", u"b.txt", u"c.txt", u"..\\evil"});
    const DescriptorCheck result = checkFileGroupDescriptor(bytes.data(), bytes.size());
    EXPECT_EQ(result.verdict, DescriptorVerdict::NameBadComponent);
    EXPECT_EQ(result.item, 3u);
}

TEST(OpenStreamRequestRecord, HoldsObjectKeyAndIndexAtTheirOffsetsAndNothingElse) {
    const auto bytes = encodeOpenStreamRequest({0x1122334455667788ull, 0x99AABBCCDDEEFF00ull, 0xA1B2C3D4});
    // Ends the test on a wrong size, because the reads below reach up to byte 51.
    ASSERT_EQ(bytes.size(), 52u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Skips the object (bytes 16 to 23), the key (32 to 39) and the index (48 to 51). The
        // other 32 bytes must be 0, so a value written at a wrong offset shows up here.
        if ((i >= 16 && i < 24) || (i >= 32 && i < 40) || i >= 48) continue;
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(readU64(bytes.data() + 16), 0x1122334455667788ull);
    EXPECT_EQ(readU64(bytes.data() + 32), 0x99AABBCCDDEEFF00ull);
    EXPECT_EQ(readU32(bytes.data() + 48), 0xA1B2C3D4u);
    // The decoder gets a pointer without a length, so its caller must make sure that the whole
    // record is there.
    const OpenStreamRequest back = decodeOpenStreamRequest(bytes.data());
    EXPECT_EQ(back.object, 0x1122334455667788ull);
    EXPECT_EQ(back.key, 0x99AABBCCDDEEFF00ull);
    EXPECT_EQ(back.index, 0xA1B2C3D4u);
}

} // namespace
