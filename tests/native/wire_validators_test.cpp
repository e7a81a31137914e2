/*
 * Checks which messages validateMessage accepts and the exact text it throws for the rest. A table
 * of cases drives one parameterised test: each case is turned into raw bytes, given a count at the
 * offset that findRecord supplies, and validated. The remaining tests cover the record table
 * itself, ids outside 1 to 12, and an empty delivery with a null pointer. Error texts are compared
 * whole, so a change of wording in the validators or of a record name in the table has to be made
 * here too.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "WireTestBytes.h"
#include "channel/wire/RecordTable.h"
#include "channel/wire/Validators.h"

namespace {

// Negative, so it cannot be mistaken for a real length. Zero would not do, because
// SendFeedbackFieldZero needs a field that really says 0.
constexpr int kSameAsLength = -1;
// Differs from a count of 0, which is written into the message and stands for an empty list.
constexpr int kNoCount = -1;

// One message and its expected outcome. The real length and the length field are separate so that
// a case can make them disagree.
struct ValidatorCase {
    const char* label;
    uint8_t id;
    size_t length;
    int lengthField;   // kSameAsLength: the field tells the truth
    int count;         // written at the record's count offset when the message is long enough
    const char* error; // nullptr: accepted
};

// Two checks show in the texts. The first fails when the message is shorter than the record's
// minimum or the length field differs from the real size; it names the minimum as expected, so
// DropStartFieldShort reads "Expected 35, got 35". The second compares the list with the space
// left: three capabilities take 9 bytes, and 12 + 9 = 21 does not match a message of 18.
// Capability and format lists must match exactly, while DragStart only has to fit.
const ValidatorCase kCases[] = {
    // Fixed-length records.
    {"DropStart30", 8, 30, kSameAsLength, kNoCount,
     "Malformatted struct _DND_DROPSTART command! Expected 35 byte(s), got 30 byte(s)!"},
    {"DropStart35", 8, 35, kSameAsLength, kNoCount, nullptr},
    {"DropStartLongerWithTruthfulField", 8, 36, kSameAsLength, kNoCount, nullptr},
    {"DropStartFieldShort", 8, 35, 34, kNoCount,
     "Malformatted struct _DND_DROPSTART command! Expected 35 byte(s), got 35 byte(s)!"},
    {"DropStartFieldLong", 8, 36, 35, kNoCount,
     "Malformatted struct _DND_DROPSTART command! Expected 35 byte(s), got 36 byte(s)!"},
    {"PotentialDragFieldSays12", 6, 11, 12, kNoCount,
     "Malformatted struct _DND_POTENTIALDRAG command! Expected 11 byte(s), got 11 byte(s)!"},
    {"PotentialDrag11", 6, 11, kSameAsLength, kNoCount, nullptr},
    {"DragCancel10", 12, 10, kSameAsLength, kNoCount,
     "Malformatted struct _DND_DRAGCANCEL command! Expected 11 byte(s), got 10 byte(s)!"},
    {"DragCancelEmpty", 12, 0, kSameAsLength, kNoCount,
     "Malformatted struct _DND_DRAGCANCEL command! Expected 11 byte(s), got 0 byte(s)!"},
    {"DropStartReply19", 9, 19, kSameAsLength, kNoCount, nullptr},
    {"DropStartReply18", 9, 18, kSameAsLength, kNoCount,
     "Malformatted struct _DND_DROPSTARTREPLY command! Expected 19 byte(s), got 18 byte(s)!"},
    {"SendFeedback15", 10, 15, kSameAsLength, kNoCount, nullptr},
    {"SendFeedbackFieldZero", 10, 15, 0, kNoCount,
     "Malformatted struct _DND_SENDFEEDBACK command! Expected 15 byte(s), got 15 byte(s)!"},
    {"DragComplete27", 11, 27, kSameAsLength, kNoCount, nullptr},
    {"DragComplete26", 11, 26, kSameAsLength, kNoCount,
     "Malformatted struct _DND_DRAGCOMPLETE command! Expected 27 byte(s), got 26 byte(s)!"},

    // Capability lists: an empty list is a 12-byte message.
    {"SynEmptyList", 1, 12, kSameAsLength, 0, nullptr},
    {"SynHeaderOnly", 1, 11, kSameAsLength, kNoCount,
     "Malformatted struct _DND_SYN command! Expected 12 byte(s), got 11 byte(s)!"},
    {"SynTwoEntries", 1, 18, kSameAsLength, 2, nullptr},
    {"SynCountThreeIn18", 1, 18, kSameAsLength, 3,
     "Malformatted struct _DND_SYN command! Total length: 18, Metadata length: 12, Caps length: 9."},
    {"SynCountOneIn16", 1, 16, kSameAsLength, 1,
     "Malformatted struct _DND_SYN command! Total length: 16, Metadata length: 12, Caps length: 3."},
    {"SynEmptyListWithTrailingBytes", 1, 15, kSameAsLength, 0,
     "Malformatted struct _DND_SYN command! Total length: 15, Metadata length: 12, Caps length: 0."},
    {"SynFieldMismatchBeforeListCheck", 1, 18, 15, 3,
     "Malformatted struct _DND_SYN command! Expected 12 byte(s), got 18 byte(s)!"},
    {"SynCount255InShortMessage", 1, 20, kSameAsLength, 255,
     "Malformatted struct _DND_SYN command! Total length: 20, Metadata length: 12, Caps length: 765."},
    {"AckOneEntry", 2, 15, kSameAsLength, 1, nullptr},
    {"AckCountTwoIn15", 2, 15, kSameAsLength, 2,
     "Malformatted struct _DND_ACK command! Total length: 15, Metadata length: 12, Caps length: 6."},
    {"ComEmptyList", 3, 12, kSameAsLength, 0, nullptr},
    {"ComTooShort", 3, 5, kSameAsLength, kNoCount,
     "Malformatted struct _DND_COM command! Expected 12 byte(s), got 5 byte(s)!"},

    // Format lists that must fill the message exactly.
    {"RegisterFormatEmptyList", 4, 12, kSameAsLength, 0, nullptr},
    {"RegisterFormatOne", 4, 16, kSameAsLength, 1, nullptr},
    {"RegisterFormatCountTwoIn16", 4, 16, kSameAsLength, 2,
     "Malformatted struct _DND_REGISTERFORMAT command! Total length: 16, Metadata length: 12, Buffer length: "
     "8."},
    {"RegisterFormatHeaderOnly", 4, 11, kSameAsLength, kNoCount,
     "Malformatted struct _DND_REGISTERFORMAT command! Expected 12 byte(s), got 11 byte(s)!"},
    {"RegisterFormatReplyEmptyList", 5, 16, kSameAsLength, 0, nullptr},
    {"RegisterFormatReplyThree", 5, 28, kSameAsLength, 3, nullptr},
    {"RegisterFormatReplyCountThreeIn24", 5, 24, kSameAsLength, 3,
     "Malformatted struct _DND_REGISTERFORMATREPLY command! Total length: 24, Metadata length: 16, "
     "Buffer length: 12."},
    {"RegisterFormatReply15", 5, 15, kSameAsLength, kNoCount,
     "Malformatted struct _DND_REGISTERFORMATREPLY command! Expected 16 byte(s), got 15 byte(s)!"},

    // DragStart: the list must fit, bytes after it are ignored.
    {"DragStart40Count1", 7, 40, kSameAsLength, 1, nullptr},
    {"DragStart40Count0", 7, 40, kSameAsLength, 0, nullptr},
    {"DragStart36Count0", 7, 36, kSameAsLength, 0, nullptr},
    {"DragStart48Count2", 7, 48, kSameAsLength, 2, nullptr},
    {"DragStart35", 7, 35, kSameAsLength, kNoCount,
     "Malformatted struct _DND_DRAGSTART command! Expected 36 byte(s), got 35 byte(s)!"},
    {"DragStart40Count2", 7, 40, kSameAsLength, 2,
     "Malformatted struct _DND_DRAGSTART command! Total length: 40, Metadata length: 36, Formats length: 8 "
     "exceeds the message."},
    {"DragStart36Count1", 7, 36, kSameAsLength, 1,
     "Malformatted struct _DND_DRAGSTART command! Total length: 36, Metadata length: 36, Formats length: 4 "
     "exceeds the message."},
    {"DragStartFieldMismatch", 7, 40, 36, 0,
     "Malformatted struct _DND_DRAGSTART command! Expected 36 byte(s), got 40 byte(s)!"},
};

// Empty because a case needs no set-up of its own; TEST_P and the instantiation below need the
// class to carry the parameter.
class ValidatorTable : public testing::TestWithParam<ValidatorCase> {};

TEST_P(ValidatorTable, AcceptsOrRejectsWithExactText) {
    const ValidatorCase& c = GetParam();
    // The sentinel is replaced by the real length before the cast; cast directly, -1 would become
    // 65535.
    const uint16_t field = c.lengthField == kSameAsLength ? static_cast<uint16_t>(c.length)
                                                          : static_cast<uint16_t>(c.lengthField);
    std::vector<uint8_t> bytes = rawMessage(c.id, c.length, field);
    // The count offset comes from the table the validators are described by, so the cases need not
    // repeat it. The assertion stops a case with an unknown id before the pointer is used.
    const RecordInfo* record = findRecord(c.id);
    ASSERT_NE(record, nullptr);
    // A message too short to reach its count byte is left as it is, since writing there would run
    // past the end of the vector.
    if (c.count != kNoCount && record->countOffset < c.length)
        bytes[record->countOffset] = static_cast<uint8_t>(c.count);

    if (c.error == nullptr) {
        EXPECT_NO_THROW(validateMessage(c.id, bytes.data(), bytes.size()));
        return;
    }
    try {
        validateMessage(c.id, bytes.data(), bytes.size());
        // Reached only when validateMessage returns normally; without it, a message accepted by
        // mistake would pass the test.
        ADD_FAILURE() << "accepted";
    } catch (const std::logic_error& e) {
        // Catching the base class lets the text decide the result. An exception not derived from
        // std::logic_error escapes, and GoogleTest reports it as a failure.
        EXPECT_STREQ(e.what(), c.error);
    }
}

INSTANTIATE_TEST_SUITE_P(Wire, ValidatorTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ValidatorCase>& info) {
                             // The label becomes the last part of the test name, so labels must be
                             // unique and made of letters and digits.
                             return std::string(info.param.label);
                         });

TEST(WireValidators, TableNamesTheValidatorOfEachCommand) {
    // Ordered by command id from 1, so id 7 is found at index 6 and is the only one with the
    // DragStart rule.
    const ValidatorKind expected[] = {
        ValidatorKind::Caps,          ValidatorKind::Caps,          ValidatorKind::Caps,
        ValidatorKind::Buffer,        ValidatorKind::Buffer,        ValidatorKind::CommandLength,
        ValidatorKind::DragStart,     ValidatorKind::CommandLength, ValidatorKind::CommandLength,
        ValidatorKind::CommandLength, ValidatorKind::CommandLength, ValidatorKind::CommandLength};
    for (uint8_t id = 1; id <= 12; ++id) {
        ASSERT_NE(findRecord(id), nullptr);
        EXPECT_EQ(findRecord(id)->validator, expected[id - 1]) << int(id);
    }
}

TEST(WireValidators, UnknownIdsHaveNoRecord) {
    // 0 and 13 lie just outside the known ids, and 255 is the largest value the id byte can hold.
    for (int id : {0, 13, 200, 255}) {
        EXPECT_EQ(findRecord(static_cast<uint8_t>(id)), nullptr) << id;
        // The length field is truthful, which leaves the id as the reason for the refusal.
        std::vector<uint8_t> bytes = rawMessage(static_cast<uint8_t>(id), 40, 40);
        EXPECT_THROW(validateMessage(static_cast<uint8_t>(id), bytes.data(), bytes.size()),
                     std::invalid_argument);
    }
}

// With a null pointer and size 0, the size has to be compared before the length field is read, for
// every command.
TEST(WireValidators, EmptyDeliveryIsRejectedWithoutReading) {
    for (uint8_t id = 1; id <= 12; ++id) {
        // The record name already includes the word struct, so id 12 gives "Malformatted struct
        // _DND_DRAGCANCEL command! Expected 11 byte(s), got 0 byte(s)!".
        const std::string expected = std::string("Malformatted ") + findRecord(id)->recordName +
                                     " command! Expected " + std::to_string(findRecord(id)->minLength) +
                                     " byte(s), got 0 byte(s)!";
        try {
            validateMessage(id, nullptr, 0);
            ADD_FAILURE() << int(id);
        } catch (const std::logic_error& e) {
            EXPECT_EQ(e.what(), expected);
        }
    }
}

TEST(WireValidators, RecordTableTexts) {
    EXPECT_STREQ(findRecord(7)->refusal, "Unsupported function DragStartV1!");
    // A reply record carries the refusal text of its request: RegisterFormatReply names
    // RegisterFormatV1, and id 9, DropStartReply, names DropStartV1.
    EXPECT_STREQ(findRecord(5)->refusal, "Unsupported function RegisterFormatV1!");
    EXPECT_STREQ(findRecord(9)->refusal, "Unsupported function DropStartV1!");
    EXPECT_STREQ(findRecord(12)->refusal, "Unsupported function DragCancelV1!");
    // The three capability messages have feature id 0 and no refusal text, so code that prints a
    // refusal must expect null for them.
    for (uint8_t id : {1, 2, 3}) {
        EXPECT_EQ(findRecord(id)->featureId, 0);
        EXPECT_EQ(findRecord(id)->refusal, nullptr);
    }
    EXPECT_STREQ(findRecord(1)->commandName, "DNDSyn");
    EXPECT_STREQ(findRecord(5)->commandName, "RegisterFormatReply");
    EXPECT_STREQ(findRecord(12)->recordName, "struct _DND_DRAGCANCEL");
}

} // namespace
