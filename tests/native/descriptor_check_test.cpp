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

#include "WindowsPathModel.h"

namespace {

// A descriptor of `count` entries in `size` bytes (at least the header), the names written as UTF-16.
std::vector<uint8_t> descriptor(const std::vector<std::u16string>& names, uint64_t extra = 0) {
    // The buffer starts as zeros, so a name shorter than its field is followed by a terminator
    // without one being written, and every record byte outside the name reads as zero. `extra`
    // adds slack after the last record. With 592-byte records, two names and no extra give 4 + 2 x
    // 592 = 1188 bytes.
    std::vector<uint8_t> bytes(4 + file_group::kRecordSize * names.size() + extra, 0);
    // The header states exactly the number of records built here. A test that needs a count that
    // disagrees with the size overwrites these four bytes afterwards.
    writeU32(bytes.data(), static_cast<uint32_t>(names.size()));
    for (size_t i = 0; i < names.size(); ++i) {
        // Skips the 4-byte count, then i whole records, then the fields that precede the name
        // inside a record.
        uint8_t* name = bytes.data() + 4 + file_group::kRecordSize * i + file_group::kName;
        // The bound keeps an overlong name from running into the next record. A name that fills
        // the field leaves no zero behind it: 260 characters come out unterminated, while 259
        // leave the last unit as the terminator.
        for (size_t c = 0; c < names[i].size() && c < file_group::kNameChars; ++c)
            writeU16(name + 2 * c, names[i][c]);
    }
    return bytes;
}

// Puts the name under test in the second entry, behind one that must pass, so a refusal has to
// come from walking past the first record and must report the zero-based index 1. A check that
// looked only at the first entry would answer Valid for every row.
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

TEST(DescriptorCheck, RefusesEveryNameThatCouldLeaveTheDropFolderOrBeRewritten) {
    // Each row pins the reason as well as the refusal, so rows that break several rules also fix
    // which one wins. A leading separator is reported before a forbidden character: "\\?\C:\x.txt"
    // is NameNotRelative although it holds "?" and ":". A component made only of dots and spaces
    // is NameBadComponent, not NameTrailingDotOrSpace, which is kept for components with something
    // left after stripping, such as "a..".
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
        // Components that Windows path handling collapses or climbs with.
        {u"...", DescriptorVerdict::NameBadComponent},
        {u"....", DescriptorVerdict::NameBadComponent},
        {u"...\\x.txt", DescriptorVerdict::NameBadComponent},
        {u"sub\\...\\x.txt", DescriptorVerdict::NameBadComponent},
        {u". .", DescriptorVerdict::NameBadComponent},
        {u".. \\x.txt", DescriptorVerdict::NameBadComponent},
        {u" ", DescriptorVerdict::NameBadComponent},
        {u"sub\\  \\x.txt", DescriptorVerdict::NameBadComponent},
        // Names that Windows strips to another name.
        {u"a.txt.", DescriptorVerdict::NameTrailingDotOrSpace},
        {u"a.txt ", DescriptorVerdict::NameTrailingDotOrSpace},
        {u"a..", DescriptorVerdict::NameTrailingDotOrSpace},
        {u"x.txt . ", DescriptorVerdict::NameTrailingDotOrSpace},
        {u"sub.\\x.txt", DescriptorVerdict::NameTrailingDotOrSpace},
        {u"sub \\x.txt", DescriptorVerdict::NameTrailingDotOrSpace},
        // Devices, in any letter case, with any extension, in any component.
        {u"nul.txt", DescriptorVerdict::NameReservedDevice},
        {u"NUL", DescriptorVerdict::NameReservedDevice},
        {u"Con", DescriptorVerdict::NameReservedDevice},
        {u"con.tar.gz", DescriptorVerdict::NameReservedDevice},
        {u"prn", DescriptorVerdict::NameReservedDevice},
        {u"aux .log", DescriptorVerdict::NameReservedDevice},
        {u"COM1", DescriptorVerdict::NameReservedDevice},
        {u"com0.txt", DescriptorVerdict::NameReservedDevice},
        {u"Com9.bin", DescriptorVerdict::NameReservedDevice},
        {u"LPT0", DescriptorVerdict::NameReservedDevice},
        {u"lpt5.doc", DescriptorVerdict::NameReservedDevice},
        {u"COM\u00b9", DescriptorVerdict::NameReservedDevice},
        {u"com\u00b2.txt", DescriptorVerdict::NameReservedDevice},
        {u"LPT\u00b3.x", DescriptorVerdict::NameReservedDevice},
        {u"CONIN$", DescriptorVerdict::NameReservedDevice},
        {u"conout$.txt", DescriptorVerdict::NameReservedDevice},
        {u"sub\\nul\\x.txt", DescriptorVerdict::NameReservedDevice},
        // Legal forms.
        {u"a..b.txt", DescriptorVerdict::Valid},
        {u"..a", DescriptorVerdict::Valid},
        {u".gitignore", DescriptorVerdict::Valid},
        {u".hidden", DescriptorVerdict::Valid},
        {u"name with spaces.txt", DescriptorVerdict::Valid},
        {u" leading space.txt", DescriptorVerdict::Valid},
        {u"\u00e9t\u00e9\\\u65e5\u672c.txt", DescriptorVerdict::Valid},
        {u"sub\\deeper/x.txt", DescriptorVerdict::Valid},
        {u"console.txt", DescriptorVerdict::Valid},
        {u"nullify", DescriptorVerdict::Valid},
        {u"auxiliary.doc", DescriptorVerdict::Valid},
        {u"COM", DescriptorVerdict::Valid},
        {u"com10.txt", DescriptorVerdict::Valid},
        {u"LPT1a.txt", DescriptorVerdict::Valid},
        {u"conin.txt", DescriptorVerdict::Valid},
        {u"x.nul", DescriptorVerdict::Valid},
        {u".con", DescriptorVerdict::Valid},
        {u"COM\u2074", DescriptorVerdict::Valid}, // only the superscripts 1 to 3 make a port
        {std::u16string(259, u'x'), DescriptorVerdict::Valid},
    };
    for (const NameCase& c : cases) {
        // The narrowing to std::string serves only the failure message; characters outside ASCII
        // may print garbled there without affecting the comparison.
        EXPECT_EQ(verdictOf(c.name), c.verdict) << std::string(c.name.begin(), c.name.end());
        // What passes keeps the promise the check makes to the application that joins it to its folder.
        if (c.verdict == DescriptorVerdict::Valid) {
            // The implication is tested one way only. The check may be stricter than the model:
            // "a<b" is refused here, yet the model has no rule for "<" and would leave it as
            // written. A new Valid row must satisfy both.
            EXPECT_TRUE(windows_path_model::staysAsWrittenInsideTheFolder(c.name))
                << std::string(c.name.begin(), c.name.end());
        }
    }
}

// The model that the fuzz target holds accepted names to, on what Windows was seen to do with the names
// that the check refuses.
TEST(WindowsPathModel, RewritesWhatWindowsRewrites) {
    using windows_path_model::joinToFolder;
    EXPECT_TRUE(joinToFolder(u"...\\x.txt").leavesFolder) << "the shell's join climbs for three dots";
    // "sub" is pushed, the first ".." pops it, and the second finds no component left to pop,
    // which is what marks the name as leaving the folder. A single ".." after "sub" would only
    // empty the list.
    EXPECT_TRUE(joinToFolder(u"sub\\..\\..\\x.txt").leavesFolder);
    EXPECT_TRUE(joinToFolder(u"\\abs.txt").leavesFolder);
    EXPECT_TRUE(joinToFolder(u"C:x.txt").leavesFolder);
    // The colon is not the second character, so the model sets only the stream flag; "C:x.txt"
    // above sets both flags.
    EXPECT_TRUE(joinToFolder(u"f.txt:hidden").stream);
    EXPECT_EQ(joinToFolder(u"a.txt.").components, (std::vector<std::u16string>{u"a.txt"}));
    EXPECT_EQ(joinToFolder(u"a.txt ").components, (std::vector<std::u16string>{u"a.txt"}));
    // ". ." contains a space, so it does not count as a run of dots and does not climb. Stripping
    // leaves nothing of it, and the component simply vanishes between its neighbours.
    EXPECT_EQ(joinToFolder(u"sub\\. .\\x").components, (std::vector<std::u16string>{u"sub", u"x"}));
    EXPECT_TRUE(joinToFolder(u"nul.txt").device);
    EXPECT_TRUE(joinToFolder(u"sub\\Com3").device);
    EXPECT_FALSE(joinToFolder(u"nullify.txt").device);
    EXPECT_TRUE(windows_path_model::staysAsWrittenInsideTheFolder(u"sub\\a..b.txt"));
    // The empty component between the two separators vanishes on joining, so the result is {sub,
    // x.txt} against {sub, "", x.txt} as written. The name stays in the folder but is rewritten,
    // and that alone fails the promise.
    EXPECT_FALSE(windows_path_model::staysAsWrittenInsideTheFolder(u"sub\\\\x.txt"));
}

TEST(DescriptorCheck, CountsAgainstSizesAtTheLimits) {
    struct SizeCase {
        uint32_t count;
        uint64_t entries; // descriptors present
        int64_t extra;    // bytes beyond them (negative: fewer)
        DescriptorVerdict verdict;
    };
    // A size passes when it holds at least 4 + 592 x count bytes; surplus is accepted. One record
    // less a byte is 595 of the 596 needed, and a count of 2 over one record plus 591 bytes is
    // 1187 of 1188. For 0x80000000 the product is 296 x 2^32, again 0 in 32 bits, so a wrapped
    // computation would accept the single record present.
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
        std::vector<uint8_t> bytes = descriptor(names, c.extra > 0 ? c.extra : 0);
        if (c.extra < 0) bytes.resize(bytes.size() + c.extra);
        // Replaces the count that descriptor() derived from the names, which is what lets a row
        // claim more entries than it carries. The smallest buffer in the table is the bare 4-byte
        // header, so the write always fits.
        writeU32(bytes.data(), c.count);
        const DescriptorCheck result = checkFileGroupDescriptor(bytes.data(), bytes.size());
        EXPECT_EQ(result.verdict, c.verdict) << "count " << c.count << " in " << bytes.size() << " bytes";
        // The claimed count is expected back even when the verdict refuses it.
        EXPECT_EQ(result.count, c.count);
    }
}

TEST(DescriptorCheck, BuffersShorterThanTheCountAreRefused) {
    const uint8_t three[3] = {1, 0, 0};
    EXPECT_EQ(checkFileGroupDescriptor(three, sizeof three).verdict, DescriptorVerdict::TooShort);
    EXPECT_EQ(checkFileGroupDescriptor(three, 0).verdict, DescriptorVerdict::TooShort);
    // The length given would be enough for one whole record, so only a test of the pointer itself
    // can produce this verdict; the size comparison would let it through.
    EXPECT_EQ(checkFileGroupDescriptor(nullptr, 600).verdict, DescriptorVerdict::TooShort);
}

TEST(DescriptorCheck, NamesAreCheckedInEveryEntry) {
    // The bad name sits in the last of four entries, so the walk has to reach the final record,
    // and the reported item is its zero-based index, 3.
    const std::vector<uint8_t> bytes = descriptor({u"a.txt", u"b.txt", u"c.txt", u"..\\evil"});
    const DescriptorCheck result = checkFileGroupDescriptor(bytes.data(), bytes.size());
    EXPECT_EQ(result.verdict, DescriptorVerdict::NameBadComponent);
    EXPECT_EQ(result.item, 3u);
}

TEST(OpenStreamRequestRecord, HoldsObjectKeyAndIndexAtTheirOffsetsAndNothingElse) {
    const auto bytes = encodeOpenStreamRequest({0x1122334455667788ull, 0x99AABBCCDDEEFF00ull, 0xA1B2C3D4});
    // Fatal on purpose: the reads below go as far as byte 51 and would run past a shorter record.
    ASSERT_EQ(bytes.size(), 52u);
    for (size_t i = 0; i < bytes.size(); ++i) {
        // Skips the bytes of the three fields: object at 16 to 23, key at 32 to 39, index from 48
        // to the end. Everything else must be zero.
        if ((i >= 16 && i < 24) || (i >= 32 && i < 40) || i >= 48) continue;
        EXPECT_EQ(bytes[i], 0) << "byte " << i;
    }
    EXPECT_EQ(readU64(bytes.data() + 16), 0x1122334455667788ull);
    EXPECT_EQ(readU64(bytes.data() + 32), 0x99AABBCCDDEEFF00ull);
    EXPECT_EQ(readU32(bytes.data() + 48), 0xA1B2C3D4u);
    // The offsets were checked with plain reads first, because a round trip alone would also pass
    // if the encoder and decoder shared the same wrong offset. The three values differ in every
    // byte, so swapped fields or reordered bytes show up.
    const OpenStreamRequest back = decodeOpenStreamRequest(bytes.data());
    EXPECT_EQ(back.object, 0x1122334455667788ull);
    EXPECT_EQ(back.key, 0x99AABBCCDDEEFF00ull);
    EXPECT_EQ(back.index, 0xA1B2C3D4u);
}

} // namespace
