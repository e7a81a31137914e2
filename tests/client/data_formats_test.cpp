// Data formats and their clipboard formats both ways, the FORMATETC descriptions, the matching rule, and
// the lookup that carries only the formats the server agreed to.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>

#include "client/ClientSession.h"
#include "client/ConfigClient.h"
#include "client/DataFormats.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

// Windows assigns the number of a registered format at run time, so it can't be a constant here.
// Registering the same name again returns the same number, which makes this comparable with what
// the client registered for itself.
UINT fileGroupDescriptorFormat() {
    return RegisterClipboardFormatW(L"FileGroupDescriptorW");
}
UINT fileContentsFormat() {
    return RegisterClipboardFormatW(L"FileContents");
}

TEST(DataFormatTables, MapBothWays) {
    // The clipboard side is signed because the lookups answer -1 for "no such format"; the numbers
    // Windows hands out are converted to match.
    const struct {
        DataFormat dataFormat;
        int32_t clipboardFormat;
    } rows[] = {
        {DataFormatFileGroupDescriptor, static_cast<int32_t>(fileGroupDescriptorFormat())},
        {DataFormatFileContents, static_cast<int32_t>(fileContentsFormat())},
        {DataFormatHDrop, CF_HDROP},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dataFormat);
        // A failed registration gives 0, which would make the row meaningless, so it is ruled out
        // before the two directions are compared.
        EXPECT_GT(row.clipboardFormat, 0);
        EXPECT_EQ(getClipboardFormatFromDataFormat(row.dataFormat), row.clipboardFormat);
        EXPECT_EQ(dataFormatTables().dataFormatOf(row.clipboardFormat), row.dataFormat);
    }
    // 0xD001 and 0xD004 lie directly beside the known 0xD002 and 0xD003, so a lookup by range
    // instead of by exact value would fail here.
    for (DataFormat unknown : {0u, 13u, 0xD001u, 0xD004u, DataFormatNone})
        EXPECT_EQ(getClipboardFormatFromDataFormat(unknown), -1) << unknown;
    // -1 is what the opposite lookup answers for an unknown format. Feeding such a failure back in
    // must end in DataFormatNone and not in some entry.
    for (int32_t unknown : {0, CF_UNICODETEXT, -1})
        EXPECT_EQ(dataFormatTables().dataFormatOf(unknown), DataFormatNone) << unknown;
}

TEST(DataFormatTables, FormatThatFailedToRegisterIsLeftOut) {
    // The constructor takes the registering function as a parameter, so one failure can be staged.
    // Returning 0 is how RegisterClipboardFormatW reports failure, and the other names are really
    // registered.
    const DataFormatTables tables([](const wchar_t* name) -> UINT {
        return std::wstring(name) == L"FileContents" ? 0 : RegisterClipboardFormatW(name);
    });
    EXPECT_EQ(tables.clipboardFormatOf(DataFormatFileContents), -1);
    // Had the failed entry been stored with its 0, this lookup would answer file contents for
    // clipboard format 0.
    EXPECT_EQ(tables.dataFormatOf(0), DataFormatNone) << "nothing maps from format 0";
    FORMATETC untouched{};
    // A known fill in the whole record makes any write on the failing path visible to the memcmp
    // below, whichever field it hits.
    std::memset(&untouched, 0xCD, sizeof untouched);
    FORMATETC out = untouched;
    EXPECT_FALSE(tables.formatEtcOf(DataFormatFileContents, &out));
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    // The others stay.
    EXPECT_EQ(tables.clipboardFormatOf(DataFormatHDrop), CF_HDROP);
    EXPECT_EQ(tables.clipboardFormatOf(DataFormatFileGroupDescriptor),
              static_cast<int32_t>(fileGroupDescriptorFormat()));
    // One missing format must not disable the table: the same record that was refused above is
    // filled for a format that did register.
    EXPECT_TRUE(tables.formatEtcOf(DataFormatFileGroupDescriptor, &out));
}

TEST(GetFormatEtcFromDataFormat, DescribesEachFormat) {
    const struct {
        DataFormat dataFormat;
        UINT cfFormat;
        // A mask of media, not a single value: file contents offer both a stream and a storage,
        // the other two only global memory.
        DWORD tymed;
    } rows[] = {
        {DataFormatFileGroupDescriptor, fileGroupDescriptorFormat(), TYMED_HGLOBAL},
        {DataFormatFileContents, fileContentsFormat(), TYMED_ISTREAM | TYMED_ISTORAGE},
        {DataFormatHDrop, CF_HDROP, TYMED_HGLOBAL},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.dataFormat);
        FORMATETC format{};
        // The fill is neither null nor -1, so ptd and lindex pass only if the function really
        // writes them. A zeroed record would hide a forgotten ptd.
        std::memset(&format, 0xCD, sizeof format);
        ASSERT_TRUE(getFormatEtcFromDataFormat(row.dataFormat, &format));
        EXPECT_EQ(format.cfFormat, row.cfFormat);
        EXPECT_EQ(format.ptd, nullptr);
        EXPECT_EQ(format.dwAspect, static_cast<DWORD>(DVASPECT_CONTENT));
        // Also -1 for file contents: the description picks no single item of a file group.
        EXPECT_EQ(format.lindex, -1);
        EXPECT_EQ(format.tymed, row.tymed);
    }
}

TEST(GetFormatEtcFromDataFormat, UnknownFormatLeavesTheRecordAndTraces) {
    TraceSink sink;
    FORMATETC untouched{};
    std::memset(&untouched, 0xCD, sizeof untouched);
    // Makes cfFormat differ from the 0xCD fill, so the exit trace can be recognised as having read
    // the caller's own value.
    untouched.cfFormat = 0x1234;
    FORMATETC out = untouched;
    EXPECT_FALSE(getFormatEtcFromDataFormat(DataFormatNone, &out));
    EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    // The successful call goes into the same sink, so index 0 of both lists below belongs to the
    // refused call and index 1 to this one.
    EXPECT_TRUE(getFormatEtcFromDataFormat(DataFormatHDrop, &out));

    const auto entries = sink.find(TraceFileId::DataFormats, 12);
    const auto exits = sink.find(TraceFileId::DataFormats, 13);
    ASSERT_EQ(entries.size(), 2u);
    ASSERT_EQ(exits.size(), 2u);
    EXPECT_EQ(entries[0].u32(0), DataFormatNone);
    EXPECT_EQ(exits[0].u32(0), 0x1234u) << "the caller's value when nothing was found";
    // The second exit argument is the result: 0 for the refusal here, 1 for the file list below.
    EXPECT_EQ(exits[0].u32(1), 0u);
    EXPECT_EQ(entries[1].u32(0), DataFormatHDrop);
    EXPECT_EQ(exits[1].u32(0), static_cast<uint32_t>(CF_HDROP));
    EXPECT_EQ(exits[1].u32(1), 1u);
}

TEST(FindFormatEtcIndex, MatchesFormatAspectAndACommonMedium) {
    const CLIPFORMAT contents = static_cast<CLIPFORMAT>(fileContentsFormat());
    const CLIPFORMAT group = static_cast<CLIPFORMAT>(fileGroupDescriptorFormat());
    // The last two entries are equal on purpose for the search: a request for CF_HDROP must give
    // index 2, the first of them, and never 3.
    const FORMATETC list[] = {
        {group, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
        {contents, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM | TYMED_ISTORAGE},
        {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
        {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL},
    };
    // Media match when the masks share a bit: a stream (4) against stream or storage (4 | 8)
    // leaves 4, so index 1 is found, while global memory (1) leaves 0 and gives -1. The ptd of 8
    // is no real address, so the search must not follow it. With count 2 only indexes 0 and 1 are
    // looked at, which hides the CF_HDROP at 2.
    const struct {
        const char* what;
        FORMATETC wanted;
        int32_t count;
        int32_t expected;
    } rows[] = {
        {"contents as a stream", {contents, nullptr, DVASPECT_CONTENT, -1, TYMED_ISTREAM}, 4, 1},
        {"contents as a thumbnail", {contents, nullptr, DVASPECT_THUMBNAIL, -1, TYMED_ISTREAM}, 4, -1},
        {"lindex is not compared", {contents, nullptr, DVASPECT_CONTENT, 3, TYMED_ISTREAM}, 4, 1},
        {"ptd is not compared",
         {contents, reinterpret_cast<DVTARGETDEVICE*>(static_cast<uintptr_t>(8)), DVASPECT_CONTENT, -1,
          TYMED_ISTORAGE},
         4,
         1},
        {"no medium in common", {contents, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, 4, -1},
        {"the first of two matches", {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, 4, 2},
        {"outside the count", {CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, 2, -1},
        {"count 0", {group, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, 0, -1},
        {"negative count", {group, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, -3, -1},
        {"a format not listed", {CF_UNICODETEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL}, 4, -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(findFormatEtcIndex(&row.wanted, list, row.count), row.expected) << row.what;
    // A null request is answered like one without a match, though the list itself is valid.
    EXPECT_EQ(findFormatEtcIndex(nullptr, list, 4), -1);
}

// The lookup follows the configuration, so these run where the client is configured through the engine.
class DataFormatLookupTest : public ClientSessionTest {
protected:
    // The order matters: configureDnd decides from the features of the current session, so they
    // are ensured first. It also drops the formats an earlier test left in the process-wide
    // configuration, without which the "before any agreement" checks would fail.
    void SetUp() override {
        ClientSessionTest::SetUp();
        session().ensureAllFeatures();
        // A new connection's configuration: nothing agreed yet.
        ConfigClient::GetInstance()->configureDnd();
    }
};

TEST_F(DataFormatLookupTest, OnlyAgreedFormatsAreCarried) {
    const int32_t hdrop = CF_HDROP;
    const auto group = static_cast<int32_t>(fileGroupDescriptorFormat());
    const auto contents = static_cast<int32_t>(fileContentsFormat());
    // The table knows this format, as the tests above show, so DataFormatNone here comes from the
    // missing agreement and not from a missing entry.
    EXPECT_EQ(getDataFormatFromValue(hdrop), DataFormatNone) << "even the client's own before any agreement";
    EXPECT_EQ(getDataFormatFromValue(group), DataFormatNone);

    ConfigClient::GetInstance()->setSupportedFormats({DataFormatHDrop});
    EXPECT_EQ(getDataFormatFromValue(hdrop), DataFormatHDrop);
    EXPECT_EQ(getDataFormatFromValue(group), DataFormatNone) << "left out by the server";

    // This adds to the earlier agreement, so the file list format stays available although it
    // isn't named again.
    ConfigClient::GetInstance()->setSupportedFormats({DataFormatFileGroupDescriptor, DataFormatFileContents});
    EXPECT_EQ(getDataFormatFromValue(hdrop), DataFormatHDrop);
    EXPECT_EQ(getDataFormatFromValue(group), DataFormatFileGroupDescriptor);
    EXPECT_EQ(getDataFormatFromValue(contents), DataFormatFileContents);
    // Even with every format agreed, clipboard format 0 has no data format.
    EXPECT_EQ(getDataFormatFromValue(0), DataFormatNone);
}

TEST_F(DataFormatLookupTest, TracesRefusalsButNotUnknownFormats) {
    ConfigClient::GetInstance()->setSupportedFormats({DataFormatHDrop});
    TraceSink sink;
    const auto group = static_cast<int32_t>(fileGroupDescriptorFormat());
    // Asked first and with an empty trace expected, because the two lookups after it write to the
    // same site and would hide a record from this one.
    getDataFormatFromValue(CF_UNICODETEXT);
    EXPECT_TRUE(sink.find(TraceFileId::DataFormats, 10).empty())
        << "a format outside the table traces nothing";
    getDataFormatFromValue(group);
    getDataFormatFromValue(CF_HDROP);
    const auto traced = sink.find(TraceFileId::DataFormats, 10);
    // One record for the refused descriptor and one for the accepted file list. Each carries the
    // clipboard format, the data format found for it and whether it was agreed, so a refusal still
    // names the format in its second argument.
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_EQ(traced[0].u32(0), static_cast<uint32_t>(group));
    EXPECT_EQ(traced[0].u32(1), DataFormatFileGroupDescriptor);
    EXPECT_EQ(traced[0].u32(2), 0u);
    EXPECT_EQ(traced[1].u32(0), static_cast<uint32_t>(CF_HDROP));
    EXPECT_EQ(traced[1].u32(1), DataFormatHDrop);
    EXPECT_EQ(traced[1].u32(2), 1u);
}

TEST_F(DataFormatLookupTest, EachTraceSiteHasItsFlagAndLevel) {
    // The lookup site is fired with CF_HDROP; the agreement makes that the accepted case.
    ConfigClient::GetInstance()->setSupportedFormats({DataFormatHDrop});
    // One description passes both the entry and the exit site, so two rows share this action.
    auto described = [] {
        FORMATETC format{};
        getFormatEtcFromDataFormat(DataFormatHDrop, &format);
    };
    const TraceSite sites[] = {
        {"lookup decided", TraceFileId::DataFormats, 10, KVT_INFO, 9, nullptr, 3,
         [] { getDataFormatFromValue(CF_HDROP); }},
        {"description entry", TraceFileId::DataFormats, 12, KVT_ENTRYEXIT, 12, nullptr, 1, described},
        {"description exit", TraceFileId::DataFormats, 13, KVT_ENTRYEXIT, 12, nullptr, 2, described},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

} // namespace
} // namespace client_tests
