/*
 * Checks Tracer, which builds a line of text during an operation and traces it with the elapsed
 * time when it is destroyed. The constructor and Append format text whether or not tracing is on;
 * LogNow sends the line early and can clear it. Message numbers tell the sources apart: 11 is the
 * destructor, 14 is LogNow, and 10 and 13 are formatting failures in the constructor and Append.
 * Lines go out under the info flag and failures under the error flag, all read back through a
 * TraceSink.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "diagnostics/Tracer.h"
#include "support/TraceSink.h"

namespace {

// Limits the records to the Tracer's own identifier, so other traced messages cannot disturb the
// counts.
std::vector<TraceRecord> tracerRecords(const TraceSink& sink) {
    return sink.recordsOf(TraceFileId::Tracer);
}

// A finished line: the text, ", executed in ", milliseconds with three decimals, " ms".
::testing::AssertionResult isTimedLine(const std::string& line, const std::string& text) {
    const std::string middle = ", executed in ";
    const std::string suffix = " ms";
    // Searching backwards from position 0 can match only at the start, so this is a plain prefix
    // test.
    if (line.rfind(text + middle, 0) != 0)
        return ::testing::AssertionFailure() << "prefix of '" << line << "'";
    // The length check keeps the suffix from sharing characters with the middle, which ends in the
    // space that the suffix begins with. For the text "x", the line "x, executed in ms" has 17
    // characters but needs at least 18, so it fails here and the subtraction below cannot wrap.
    if (line.size() < text.size() + middle.size() + suffix.size() ||
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return ::testing::AssertionFailure() << "suffix of '" << line << "'";
    }
    const std::string number =
        line.substr(text.size() + middle.size(), line.size() - text.size() - middle.size() - suffix.size());
    const size_t point = number.find('.');
    // Needs a digit before the point and exactly three after it: in 12.345 the point is at 2 and 6
    // - 2 - 1 = 3. A value such as .345 is refused.
    if (point == std::string::npos || point == 0 || number.size() - point - 1 != 3) {
        return ::testing::AssertionFailure() << "milliseconds '" << number << "'";
    }
    for (size_t i = 0; i < number.size(); ++i) {
        // A second point fails too, because only the first is skipped. The cast is needed since
        // isdigit is undefined for negative char values.
        if (i != point && !std::isdigit(static_cast<unsigned char>(number[i]))) {
            return ::testing::AssertionFailure() << "milliseconds '" << number << "'";
        }
    }
    return ::testing::AssertionSuccess();
}

// A wide argument with no form in the runtime's narrow "C" locale: the runtime cannot count the line.
const char* const wideFormat = "%ls";
// The failure depends on the locale: if something in this process set one that can encode this
// character, the line would format and the failure tests would no longer hold.
const wchar_t* const unconvertible = L"\x4e2d";

} // namespace

TEST(Tracer, DestructionTracesTheTextWithTheElapsedTime) {
    TraceSink sink;
    { Tracer tracer("%s, seq = %d", "DNDProtocol::DragStart", 3); }
    const auto records = tracerRecords(sink);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(11, records[0].number);
    EXPECT_TRUE(isTimedLine(records[0].str(0), "DNDProtocol::DragStart, seq = 3"));
}

// LogNow(true) sends the bare text, without a time, and clears it. The destructor skips an empty
// line, so the operation leaves one record and not two.
TEST(Tracer, LogNowWithResetTracesOnceAndDestructionNothing) {
    TraceSink sink;
    {
        Tracer tracer("%s, seq = %d, dispatching...", "DNDProtocol::DropStart", 7);
        tracer.LogNow(true);
        EXPECT_EQ("", tracer.Text());
    }
    const auto records = tracerRecords(sink);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(14, records[0].number);
    EXPECT_EQ("DNDProtocol::DropStart, seq = 7, dispatching...", records[0].str(0));
}

// A reset empties the text but does not retire the tracer: text appended afterwards gives the
// destructor a line to send. This suits an operation that reports once before it waits and once
// after it resumes.
TEST(Tracer, AppendAfterResetIsTracedWithTheTimeFromConstruction) {
    TraceSink sink;
    {
        Tracer tracer("%s, seq = %d, dispatching...", "DNDProtocol::RegisterFormat", 9);
        tracer.LogNow(true);
        tracer.Append("%s, seq = %d, unblocked", "DNDProtocol::RegisterFormat", 9);
    }
    const auto records = tracerRecords(sink);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(14, records[0].number);
    EXPECT_EQ("DNDProtocol::RegisterFormat, seq = 9, dispatching...", records[0].str(0));
    EXPECT_EQ(11, records[1].number);
    EXPECT_TRUE(isTimedLine(records[1].str(0), "DNDProtocol::RegisterFormat, seq = 9, unblocked"));
}

// Without the reset the text survives, so the same line goes out twice: plain as 14, then timed as
// 11.
TEST(Tracer, LogNowWithoutResetTracesTwice) {
    TraceSink sink;
    {
        Tracer tracer("line %u", 5u);
        tracer.LogNow(false);
        EXPECT_EQ("line 5", tracer.Text());
    }
    const auto records = tracerRecords(sink);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(14, records[0].number);
    EXPECT_EQ("line 5", records[0].str(0));
    EXPECT_EQ(11, records[1].number);
    EXPECT_TRUE(isTimedLine(records[1].str(0), "line 5"));
}

// Each Append formats only its own piece and adds it at the end: a1, then -b-, then c.
TEST(Tracer, AppendExtendsTheLine) {
    TraceSink sink;
    {
        Tracer tracer("a%d", 1);
        tracer.Append("-%s-", "b");
        tracer.Append("%c", 'c');
        EXPECT_EQ("a1-b-c", tracer.Text());
    }
    const auto records = tracerRecords(sink);
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(isTimedLine(records[0].str(0), "a1-b-c"));
}

// An empty result counts as success, so neither a timed line nor a failure record may appear.
TEST(Tracer, EmptyTextIsNotTraced) {
    TraceSink sink;
    {
        const char* empty = "";
        Tracer tracer("%s", empty);
    }
    EXPECT_TRUE(tracerRecords(sink).empty());
}

// Covers three ways for tracing to be off: no provider, no flags, and only the error flag. The
// text must be complete each time, and the one check at the end covers both sessions because the
// records are never cleared.
TEST(Tracer, TextIsBuiltWithTracingOff) {
    {
        Tracer tracer("%s = %d", "off", 1);
        tracer.LogNow(false);
        EXPECT_EQ("off = 1", tracer.Text());
    }
    TraceSink sink(0, TraceSink::AllLevels);
    {
        Tracer tracer("%s = %d", "flags off", 2);
        tracer.Append("%s", "!");
        tracer.LogNow(false);
        EXPECT_EQ("flags off = 2!", tracer.Text());
    }
    sink.enable(KVT_ERROR, TraceLevelNormal);
    {
        Tracer tracer("%s", "errors only");
        EXPECT_EQ("errors only", tracer.Text());
    }
    EXPECT_TRUE(sink.records().empty());
}

// The line has 5000 + 1 + 5000 = 10001 characters, and must come through formatting, tracing and
// the added time without being cut.
TEST(Tracer, LongLinesAreKeptWhole) {
    const std::string part(5000, 'x');
    TraceSink sink;
    {
        Tracer tracer("%s|%s", part.c_str(), part.c_str());
        EXPECT_EQ(part + "|" + part, tracer.Text());
    }
    const auto records = tracerRecords(sink);
    ASSERT_EQ(1u, records.size());
    EXPECT_TRUE(isTimedLine(records[0].str(0), part + "|" + part));
}

// A failed constructor leaves the text empty, so only its failure record is sent. A failed Append
// leaves the earlier text as it was, so the destructor still traces "kept" after the failure,
// giving the order 10, 13, 11.
TEST(Tracer, ALineThatCannotBeFormattedIsTracedAsTheOperationsFailure) {
    TraceSink sink;
    {
        Tracer tracer(wideFormat, unconvertible);
        EXPECT_EQ("", tracer.Text());
    }
    {
        Tracer tracer("kept");
        tracer.Append(wideFormat, unconvertible);
        EXPECT_EQ("kept", tracer.Text());
    }
    const auto records = tracerRecords(sink);
    ASSERT_EQ(3u, records.size());
    EXPECT_EQ(10, records[0].number);
    EXPECT_EQ("Tracer::Tracer", records[0].str(0));
    EXPECT_EQ(13, records[1].number);
    EXPECT_EQ("Tracer::Append", records[1].str(0));
    EXPECT_EQ(11, records[2].number);
    EXPECT_TRUE(isTimedLine(records[2].str(0), "kept"));
}

TEST(Tracer, ErrorsAreTracedUnderTheErrorFlagOnly) {
    TraceSink sink(KVT_INFO, TraceLevelNormal);
    { Tracer tracer(wideFormat, unconvertible); }
    EXPECT_TRUE(tracerRecords(sink).empty());
    // With only the error flag on, the constructor's failure is sent, while the later text from
    // Append and LogNow belongs to the info flag and stays out.
    sink.enable(KVT_ERROR, TraceLevelNormal);
    {
        Tracer tracer(wideFormat, unconvertible);
        tracer.Append("%s", "lost");
        tracer.LogNow(true);
    }
    const auto records = tracerRecords(sink);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(10, records[0].number);
}

// Two readings may be equal when the clock has not advanced between them, so the test requires
// only that time does not go back.
TEST(Tracer, NowIsMonotonic) {
    const uint64_t first = Tracer::Now();
    const uint64_t second = Tracer::Now();
    EXPECT_GT(first, 0u);
    EXPECT_LE(first, second);
}

// LogNow(false) keeps the text, so one tracer exercises both the early line and the destructor's
// line under the same settings. The last row shows that the highest level does not make up for a
// missing info flag.
TEST(Tracer, LinesPassAtTheNormalLevelUnderTheInfoFlag) {
    struct Row {
        uint32_t flags;
        uint8_t level;
        bool traced;
    };
    const Row rows[] = {
        {KVT_INFO, TraceLevelNormal, true},
        {KVT_INFO, TraceLevelNormal - 1, false},
        {KVT_ERROR | KVT_ENTRYEXIT, TraceSink::AllLevels, false},
    };
    TraceSink sink;
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::Message() << "flags " << row.flags << " level " << int(row.level));
        sink.enable(row.flags, row.level);
        sink.clear();
        {
            Tracer tracer("%s", "line");
            tracer.LogNow(false);
        }
        EXPECT_EQ(row.traced ? 1u : 0u, sink.find(TraceFileId::Tracer, 14).size());
        EXPECT_EQ(row.traced ? 1u : 0u, sink.find(TraceFileId::Tracer, 11).size());
    }
}

// One level below normal hides the failure; at the normal level both appear. The failed Append is
// reported even though the constructor had already failed, and since no text exists the destructor
// adds nothing.
TEST(Tracer, FailuresPassAtTheNormalLevelUnderTheErrorFlag) {
    TraceSink sink(KVT_ERROR, TraceLevelNormal - 1);
    { Tracer tracer(wideFormat, unconvertible); }
    EXPECT_TRUE(tracerRecords(sink).empty());
    sink.enable(KVT_ERROR, TraceLevelNormal);
    {
        Tracer tracer(wideFormat, unconvertible);
        tracer.Append(wideFormat, unconvertible);
    }
    const auto records = tracerRecords(sink);
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ(10, records[0].number);
    EXPECT_EQ(13, records[1].number);
}
