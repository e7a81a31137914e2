// The remote data object and its file-group delegate in the test's apartment, against the double: the
// formats offered and the answers to the target's requests, the descriptor kept and checked, the
// buffers freed, and the streams handed out.
#include <gtest/gtest.h>

#include <cstring>

#include "channel/ModuleEntry.h"
#include "client/ClientExceptions.h"
#include "client/data/DataDelegateForFgd.h"
#include "client/data/StreamProxy.h"
#include "client/data/XfrApi.h"
#include "client/data/records/FileGroupLayout.h"
#include "diagnostics/TraceFileIds.h"
#include "remote/RemoteFixture.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace remote_tests {
namespace {

// Drives the data object through its IDataObject methods and checks both ends: the HRESULT and
// medium the target sees, and the calls, buffers and streams the double recorded. A typical test
// makes an object with dataObject(), fetches the descriptor with descriptorBytes() and then asks
// for a stream with contents(). That order matters, because contents are refused until a
// descriptor has been kept. The last two tests run tables of trace sites, each row with its own
// object.
class RemoteDataObjectTest : public RemoteFixture {
protected:
    void SetUp() override {
        RemoteFixture::SetUp();
        // The order fixes the lindex values used below: 0 is the 10-byte file, 1 the directory, 2
        // the file of 70000 bytes. The third field, the descriptor flags, is 0, so a flag found
        // later in the descriptor was added by the client.
        xfr().setFiles(
            {{L"a.txt", 10, 0, 0}, {L"sub", 0, 0, FILE_ATTRIBUTE_DIRECTORY}, {L"sub\\b.bin", 70000, 0, 0}});
    }
    void TearDown() override {
        // gtest runs TearDown even after a failed ASSERT, so a wrong free is reported for each
        // test of this fixture without a check of its own.
        EXPECT_EQ(xfr().badFrees(), 0u);
        RemoteFixture::TearDown();
    }
};

// An enumeration that fails and one without formats both give an empty vector, so a test that
// cares about the difference calls EnumFormatEtc itself.
std::vector<CLIPFORMAT> enumerated(IDataObject* data) {
    std::vector<CLIPFORMAT> formats;
    IEnumFORMATETC* raw = nullptr;
    if (FAILED(data->EnumFormatEtc(DATADIR_GET, &raw)) || raw == nullptr) return formats;
    ComPtr<IEnumFORMATETC> enumerator = adoptComPtr(raw);
    FORMATETC f;
    // COM allows a null fetched count only when one element is asked for. Next answers S_FALSE at
    // the end, which SUCCEEDED would accept, hence the comparison with S_OK.
    while (enumerator->Next(1, &f, nullptr) == S_OK)
        formats.push_back(f.cfFormat);
    return formats;
}

TEST_F(RemoteDataObjectTest, OffersOnlyWhatItCanServe) {
    auto data = dataObject();
    // Registered clipboard formats get their numbers from the system at run time, so the expected
    // ids come from the client's own mapping and not from constants.
    const CLIPFORMAT descriptor =
        static_cast<CLIPFORMAT>(getClipboardFormatFromDataFormat(DataFormatFileGroupDescriptor));
    const CLIPFORMAT contents =
        static_cast<CLIPFORMAT>(getClipboardFormatFromDataFormat(DataFormatFileContents));
    // The vectors are compared in order: the descriptor has to come first, and the check of
    // formatEtcs()[1] below relies on the contents being second.
    EXPECT_EQ(enumerated(data.Get()), (std::vector<CLIPFORMAT>{descriptor, contents})) << "no CF_HDROP";
    ASSERT_EQ(data->formatEtcs().size(), 2u);
    EXPECT_EQ(data->formatEtcs()[1].tymed, static_cast<DWORD>(TYMED_ISTREAM)) << "a stream, never a storage";

    FORMATETC hdrop{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->QueryGetData(&hdrop), DV_E_FORMATETC);
    STGMEDIUM medium{};
    // CF_HDROP gets E_FAIL from GetData but DV_E_FORMATETC from QueryGetData. Other formats not
    // offered, such as CF_TEXT, get DV_E_FORMATETC from GetData, so the file list has an answer of
    // its own.
    EXPECT_EQ(data->GetData(&hdrop, &medium), E_FAIL) << "a file list of remote files cannot be served";

    FORMATETC f = descriptorFormat();
    EXPECT_EQ(data->QueryGetData(&f), S_OK);
    // With three files the valid indexes are 0 to 2. QueryGetData still accepts 3, since it
    // answers for the format only; the range is enforced when GetData is called.
    f = contentsFormat(3);
    EXPECT_EQ(data->QueryGetData(&f), S_OK) << "lindex is not compared";
    f.dwAspect = DVASPECT_THUMBNAIL;
    EXPECT_EQ(data->QueryGetData(&f), DV_E_FORMATETC);
}

TEST_F(RemoteDataObjectTest, TheRequestedMediumIsChecked) {
    auto data = dataObject();
    FORMATETC f = contentsFormat(0, TYMED_HGLOBAL);
    EXPECT_EQ(data->QueryGetData(&f), DV_E_TYMED);
    // Without a kept descriptor a request for contents can fail with E_FAIL for that reason alone.
    // Fetching it first leaves the medium as the one thing wrong with the requests that follow.
    ASSERT_FALSE(descriptorBytes(data.Get()).empty());
    STGMEDIUM medium{};
    EXPECT_EQ(data->GetData(&f, &medium), DV_E_TYMED);
    f = descriptorFormat(TYMED_ISTREAM);
    EXPECT_EQ(data->QueryGetData(&f), DV_E_TYMED);
    EXPECT_EQ(data->GetData(&f, &medium), DV_E_TYMED);
    // The contents come as a stream only: a caller that can take nothing but a storage is refused, not
    // handed a stream where it expects a storage.
    f = contentsFormat(0, TYMED_ISTORAGE);
    EXPECT_EQ(data->QueryGetData(&f), DV_E_TYMED);
    EXPECT_EQ(data->GetData(&f, &medium), DV_E_TYMED);
    EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_NULL));
    // The medium is checked before the server is asked, so a refused request leaves no stream open
    // that nobody would close.
    EXPECT_TRUE(xfr().callsOf(XfrCallOpenStream).empty());
    // tymed is a bit mask of what the caller accepts. One matching bit is enough, and the medium
    // returned names the single kind that was chosen.
    f = contentsFormat(0, TYMED_ISTREAM | TYMED_ISTORAGE);
    EXPECT_EQ(data->QueryGetData(&f), S_OK);
    ASSERT_EQ(data->GetData(&f, &medium), S_OK);
    EXPECT_EQ(medium.tymed, static_cast<DWORD>(TYMED_ISTREAM));
    ReleaseStgMedium(&medium);
}

TEST_F(RemoteDataObjectTest, NullArgumentsAndFormatsNotOffered) {
    auto data = dataObject();
    FORMATETC f = descriptorFormat();
    STGMEDIUM medium{};
    EXPECT_EQ(data->GetData(nullptr, &medium), E_INVALIDARG);
    EXPECT_EQ(data->GetData(&f, nullptr), E_INVALIDARG);
    EXPECT_EQ(data->QueryGetData(nullptr), E_INVALIDARG);
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, nullptr), E_INVALIDARG);

    // The sink starts here so that the null-argument calls above cannot add to the counts below.
    TraceSink sink;
    FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->GetData(&text, &medium), DV_E_FORMATETC);
    EXPECT_EQ(sink.find(TraceFileId::DataObjectProxyBase, 23).size(), 1u) << "a predefined format is traced";
    // RegisterClipboardFormatW gives ids from 0xC000 up, while predefined ones like CF_TEXT lie
    // below. The refusal is the same for both; only the trace differs, so the count of site 23
    // stays at 1 after this request.
    FORMATETC registered{static_cast<CLIPFORMAT>(RegisterClipboardFormatW(L"Shell IDList Array")), nullptr,
                         DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    EXPECT_EQ(data->GetData(&registered, &medium), DV_E_FORMATETC);
    EXPECT_EQ(sink.find(TraceFileId::DataObjectProxyBase, 23).size(), 1u) << "a registered one is not";
    EXPECT_TRUE(xfr().calls().empty());
}

TEST_F(RemoteDataObjectTest, ADragWithoutAKnownFormatOffersNothing) {
    auto data = dataObject({0x1234});
    // The out pointer starts with a value that is not null, so finding null afterwards proves that
    // the failing call wrote it. It is set again before the second call because the first one
    // cleared it.
    IEnumFORMATETC* enumerator = reinterpret_cast<IEnumFORMATETC*>(1);
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_GET, &enumerator), E_FAIL);
    EXPECT_EQ(enumerator, nullptr);
    enumerator = reinterpret_cast<IEnumFORMATETC*>(1);
    EXPECT_EQ(data->EnumFormatEtc(DATADIR_SET, &enumerator), E_NOTIMPL);
    EXPECT_EQ(enumerator, nullptr);
}

TEST_F(RemoteDataObjectTest, InterfacesAndTheOperationsWithoutAction) {
    // An object id of 0 is refused in the constructor by an exception, so no data object without a
    // remote object behind it comes into being.
    EXPECT_THROW(makeComObject<DataObjectProxyBase>(0, kFileFormats), DndException);
    auto data = dataObject();
    // The interface that the trace table below calls IAsyncOperation. The refusal also has to null
    // the out pointer, as COM requires of QueryInterface.
    const GUID asyncOperation = {
        0x3D8B0590, 0xF691, 0x11D2, {0x8E, 0xA9, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(data->QueryInterface(asyncOperation, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    ComPtr<IDataObject> asData;
    EXPECT_EQ(data.As(&asData), S_OK);
    FORMATETC in = descriptorFormat(), canonical{};
    // An address that cannot be read: the call may drop the target device but must not follow the
    // pointer. The canonical format comes back with a null ptd and the same cfFormat.
    in.ptd = reinterpret_cast<DVTARGETDEVICE*>(8);
    EXPECT_EQ(data->GetCanonicalFormatEtc(&in, &canonical), DATA_S_SAMEFORMATETC);
    EXPECT_EQ(canonical.ptd, nullptr);
    EXPECT_EQ(canonical.cfFormat, in.cfFormat);
    STGMEDIUM medium{};
    EXPECT_EQ(data->GetDataHere(&in, &medium), E_NOTIMPL);
    EXPECT_EQ(data->SetData(&in, &medium, FALSE), E_NOTIMPL);
    DWORD connection = 0;
    EXPECT_EQ(data->DAdvise(&in, 0, nullptr, &connection), OLE_E_ADVISENOTSUPPORTED);
    EXPECT_EQ(data->DUnadvise(0), OLE_E_ADVISENOTSUPPORTED);
    EXPECT_EQ(data->EnumDAdvise(nullptr), OLE_E_ADVISENOTSUPPORTED);
}

TEST_F(RemoteDataObjectTest, TheDescriptorComesBackWithProgressFlagsAndServesTheContents) {
    auto data = dataObject();
    const std::vector<uint8_t> bytes = descriptorBytes(data.Get());
    // A group is a 4-byte count followed by entries of 592 bytes, so three files take 4 + 3 * 592
    // = 1780 bytes.
    ASSERT_EQ(bytes.size(), file_group::groupBytes(3));
    uint32_t count = 0;
    std::memcpy(&count, bytes.data(), 4);
    EXPECT_EQ(count, 3u);
    for (uint32_t i = 0; i < 3; ++i) {
        uint32_t flags = 0;
        // The size of a group of i entries is also the offset of entry i: entry 0 starts at 4,
        // entry 1 at 596, entry 2 at 1188.
        std::memcpy(&flags, bytes.data() + file_group::groupBytes(i) + file_group::kFlags, 4);
        EXPECT_EQ(flags, static_cast<uint32_t>(FD_PROGRESSUI)) << i;
    }
    // Apart from the flags, the bytes are the server's own.
    HRESULT hr = E_FAIL;
    uint32_t tymed = 0, size = 0;
    void* server = nullptr;
    // Asks the double directly, past the data object, for the same descriptor. The return value is
    // the status of the call and hr the server's answer, so both have to be checked.
    ASSERT_EQ(XFR_GetData(1, kObject, DataFormatFileGroupDescriptor, 0, -1, TYMED_HGLOBAL, &hr, &tymed,
                          &server, &size),
              0u);
    ASSERT_EQ(size, bytes.size());
    // Copied before the free, because the buffer's content is not to be relied on once
    // XFR_FreeMemory has had it.
    std::vector<uint8_t> expected(static_cast<uint8_t*>(server), static_cast<uint8_t*>(server) + size);
    XFR_FreeMemory(server);
    // FD_PROGRESSUI is 0x4000. In a little-endian field that bit lies in the second byte, so 0x40
    // is set at kFlags + 1 of each entry and the other bytes stay as the server sent them.
    for (uint32_t i = 0; i < 3; ++i)
        expected[file_group::groupBytes(i) + file_group::kFlags + 1] |= FD_PROGRESSUI >> 8;
    EXPECT_EQ(bytes, expected);
    // Both formats have to share one delegate, since the descriptor it keeps from the first
    // request is what the contents requests are checked against.
    EXPECT_EQ(data->getDataDelegate(DataFormatFileGroupDescriptor).get(),
              data->getDataDelegate(DataFormatFileContents).get());

    ComPtr<IStream> stream = contents(data.Get(), 2);
    ASSERT_NE(stream, nullptr);
    std::vector<uint8_t> read(70000);
    ULONG got = 0;
    ASSERT_EQ(stream->Read(read.data(), 70000, &got), S_OK);
    EXPECT_EQ(got, 70000u);
    EXPECT_EQ(read, generated(2, 0, 70000));
    const auto opens = xfr().callsOf(XfrCallOpenStream);
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].object, kObject);
    EXPECT_EQ(opens[0].arg[0], 2);
}

TEST_F(RemoteDataObjectTest, ContentsBeforeTheDescriptorFailUntilItCame) {
    auto data = dataObject();
    HRESULT hr = S_OK;
    TraceSink sink;
    EXPECT_EQ(contents(data.Get(), 0, &hr), nullptr);
    EXPECT_EQ(hr, E_FAIL);
    EXPECT_TRUE(xfr().calls().empty()) << "nothing reached the server";
    // Site 24 is where GetData catches a DndException and turns it into an HRESULT; the
    // exception's text is argument 1, after the method name.
    const auto caught = sink.find(TraceFileId::DataObjectProxyBase, 24);
    ASSERT_EQ(caught.size(), 1u);
    EXPECT_EQ(caught[0].str(1), "GetFileContents failed errorCode=319, hr=0x80004005");
    // The early failure leaves no lasting mark: the same object serves the contents as soon as a
    // descriptor has been kept.
    ASSERT_FALSE(descriptorBytes(data.Get()).empty());
    EXPECT_NE(contents(data.Get(), 0, &hr), nullptr);
    EXPECT_EQ(hr, S_OK);
}

TEST_F(RemoteDataObjectTest, IndexesOutsideTheDescriptorAreInvalid) {
    auto data = dataObject();
    ASSERT_FALSE(descriptorBytes(data.Get()).empty());
    // 3 is the first index past the end, -1 is the lindex that goes with the descriptor and names
    // no file, and 1000 is far outside.
    for (LONG lindex : {3, -1, 1000}) {
        HRESULT hr = S_OK;
        EXPECT_EQ(contents(data.Get(), lindex, &hr), nullptr);
        EXPECT_EQ(hr, E_INVALIDARG) << lindex;
    }
    // A group of no files is still a valid descriptor: it is handed out with its 4-byte count of
    // 0, and then even index 0 is out of range.
    xfr().setFiles({});
    auto empty = dataObject();
    ASSERT_FALSE(descriptorBytes(empty.Get()).empty());
    HRESULT hr = S_OK;
    EXPECT_EQ(contents(empty.Get(), 0, &hr), nullptr);
    EXPECT_EQ(hr, E_INVALIDARG);
    EXPECT_TRUE(xfr().callsOf(XfrCallOpenStream).empty());
}

TEST_F(RemoteDataObjectTest, AStreamThatDoesNotOpenFails) {
    auto data = dataObject();
    ASSERT_FALSE(descriptorBytes(data.Get()).empty());
    xfr().addFault(hrFault(XfrCallOpenStream, E_ACCESSDENIED));
    HRESULT hr = S_OK;
    EXPECT_EQ(contents(data.Get(), 0, &hr), nullptr);
    // The server's E_ACCESSDENIED does not reach the target here, whereas a failed descriptor
    // request passes the server's HRESULT on.
    EXPECT_EQ(hr, E_FAIL);
}

TEST_F(RemoteDataObjectTest, EachDescriptorBufferIsFreedOnceAndTheLastWhenTheObjectGoes) {
    auto data = dataObject();
    ASSERT_FALSE(descriptorBytes(data.Get()).empty());
    ASSERT_FALSE(descriptorBytes(data.Get()).empty());
    const auto gets = xfr().callsOf(XfrCallGetData);
    // The second request goes to the server again; the kept descriptor is not used as a cache for
    // the target.
    ASSERT_EQ(gets.size(), 2u);
    const auto frees = xfr().callsOf(XfrCallFreeMemory);
    ASSERT_EQ(frees.size(), 1u);
    EXPECT_EQ(frees[0].buffer, gets[0].buffer) << "the first, once the second was kept";
    EXPECT_EQ(xfr().outstandingBuffers(), 1u);
    // Opened before the object is released, so that the stream outlives the delegate and the
    // buffer it held.
    ComPtr<IStream> stream = contents(data.Get(), 2);
    ASSERT_NE(stream, nullptr);
    data.Reset();
    EXPECT_EQ(xfr().outstandingBuffers(), 0u);
    // The proxy's copy of the descriptor outlives the buffer, which the double overwrote when freed.
    STATSTG st{};
    // The size comes from what the stream proxy copied when it was made, as the empty list of Stat
    // calls below confirms. STATFLAG_NONAME spares the caller a name it would have to free.
    ASSERT_EQ(stream->Stat(&st, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 70000u);
    EXPECT_TRUE(xfr().callsOf(XfrCallStat).empty());
}

TEST_F(RemoteDataObjectTest, AFailedOrEmptyDescriptorRequestKeepsTheDescriptorBefore) {
    struct Case {
        const char* what;
        XfrDoubleFault fault;
        HRESULT expected;
    };
    // S_FALSE passes SUCCEEDED and comes with a buffer, yet it counts as a failure, and its buffer
    // must be freed. A failing call status gives E_FAIL, while a failing HRESULT from the server
    // is returned unchanged.
    const std::vector<Case> cases = {
        {"failed", hrFault(XfrCallGetData, E_ACCESSDENIED, 0, 1), E_ACCESSDENIED},
        {"call failed", statusFault(XfrCallGetData, 7, 0, 1), E_FAIL},
        {"S_FALSE with data", hrFault(XfrCallGetData, S_FALSE, 0, 1), E_FAIL},
    };
    for (const Case& c : cases) {
        auto data = dataObject();
        ASSERT_FALSE(descriptorBytes(data.Get()).empty());
        xfr().addFault(c.fault);
        HRESULT hr = S_OK;
        EXPECT_TRUE(descriptorBytes(data.Get(), &hr).empty()) << c.what;
        EXPECT_EQ(hr, c.expected) << c.what;
        EXPECT_EQ(xfr().outstandingBuffers(), 1u) << c.what << ": only the descriptor kept";
        EXPECT_NE(contents(data.Get(), 2), nullptr) << c.what << ": the first descriptor still serves";
        // The next case has to get its first descriptor without a fault.
        xfr().clearFaults();
    }
    // The data pointer is null in both rounds. With size 40 the size alone looks usable, so the
    // pointer has to be checked as well.
    for (uint32_t size : {0u, 40u}) {
        auto data = dataObject();
        xfr().setDescriptor(nullptr, size);
        HRESULT hr = S_OK;
        EXPECT_TRUE(descriptorBytes(data.Get(), &hr).empty());
        EXPECT_EQ(hr, E_FAIL) << "success without data, size " << size;
    }
}

// Builds a raw group in which the count, the names and the size are independent, so that a test
// can make them contradict each other.
std::vector<uint8_t> descriptorWith(const std::vector<std::wstring>& names, uint32_t count, size_t size) {
    std::vector<uint8_t> bytes(size, 0);
    if (size >= 4) std::memcpy(bytes.data(), &count, 4);
    for (size_t i = 0; i < names.size(); ++i) {
        const size_t at = file_group::groupBytes(i) + file_group::kName;
        // A name is written only if it fits with its terminator, and is otherwise left out without
        // notice. For "ok.txt" 14 bytes must fit and 12 are copied; the terminator is already
        // there from the zero fill.
        if (at + (names[i].size() + 1) * 2 <= size)
            std::memcpy(bytes.data() + at, names[i].c_str(), names[i].size() * 2);
    }
    return bytes;
}

TEST_F(RemoteDataObjectTest, AHostileDescriptorIsRefusedWholeAndTraced) {
    const size_t two = file_group::groupBytes(2);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Each of the first six cases has one bad name, sometimes beside a good one, and the whole
    // group must fall. A count of 3 needs 1780 bytes but the buffer has 1188. For the huge count,
    // 0x10000000 * 592 is 0x2500000000, whose low 32 bits are 0, so a size computed in 32 bits
    // would come to 4 and seem to fit. Three bytes cannot even hold the count.
    const std::vector<Case> cases = {
        {"traversal", descriptorWith({L"ok.txt", L"..\\..\\evil.txt"}, 2, two)},
        {"absolute", descriptorWith({L"C:\\Windows\\evil.dll", L"b"}, 2, two)},
        {"stream", descriptorWith({L"ok.txt", L"ok.txt:hidden"}, 2, two)},
        {"dots", descriptorWith({L"ok.txt", L"...\\evil.txt"}, 2, two)},
        {"trailing dot", descriptorWith({L"ok.txt", L"ok.txt."}, 2, two)},
        {"device", descriptorWith({L"nul.txt", L"b"}, 2, two)},
        {"count beyond the size", descriptorWith({L"a", L"b"}, 3, two)},
        {"huge count", descriptorWith({L"a", L"b"}, 0x10000000, two)},
        {"three bytes", descriptorWith({}, 0, 3)},
    };
    for (const Case& c : cases) {
        auto data = dataObject();
        ASSERT_FALSE(descriptorBytes(data.Get()).empty());
        xfr().setDescriptor(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()));
        TraceSink sink;
        HRESULT hr = S_OK;
        EXPECT_TRUE(descriptorBytes(data.Get(), &hr).empty()) << c.what;
        EXPECT_EQ(hr, E_FAIL) << c.what;
        EXPECT_EQ(sink.find(TraceFileId::FgdData, 26).size(), 1u) << c.what;
        EXPECT_EQ(xfr().outstandingBuffers(), 1u) << c.what << ": the refused buffer was freed";
        // The first descriptor's three files still serve; the hostile one never did.
        xfr().setFiles(
            {{L"a.txt", 10, 0, 0}, {L"sub", 0, 0, FILE_ATTRIBUTE_DIRECTORY}, {L"sub\\b.bin", 70000, 0, 0}});
        // Index 2 exists in the first descriptor but in none of the two-entry groups, so a stream
        // for it shows which descriptor is in use.
        EXPECT_NE(contents(data.Get(), 2), nullptr) << c.what;
    }
}

TEST_F(RemoteDataObjectTest, TheModulesUnloadClosesTheStreamsStillOpen) {
    auto data = dataObject();
    ASSERT_FALSE(descriptorBytes(data.Get()).empty());
    ComPtr<IStream> stream = contents(data.Get(), 0);
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(xfr().openStreamCount(), 1u);
    alignas(8) uint8_t loadRecord[64] = {};
    // Called while the test still holds the stream, so the module has to close the server's side
    // on its own, without waiting for the last Release.
    EXPECT_EQ(ModuleUnload(nullptr, loadRecord, nullptr), 0u);
    EXPECT_EQ(xfr().openStreamCount(), 0u);
    uint8_t buffer[4];
    ULONG got = 0;
    EXPECT_EQ(stream->Read(buffer, sizeof buffer, &got), E_FAIL) << "the target keeps an object that fails";
    stream.Reset();
    // One close in total: releasing the proxy after the unload must not close the same stream a
    // second time.
    EXPECT_EQ(xfr().callsOf(XfrCallCloseStream).size(), 1u);
}

TEST_F(RemoteDataObjectTest, TheDescriptorsHolderIsTheOnlyFgdDataOfTheDelegate) {
    // Declared outside the block so that it is still listening when the object and its delegate
    // are destroyed.
    TraceSink sink;
    {
        auto data = dataObject();
        ASSERT_FALSE(descriptorBytes(data.Get()).empty());
        ASSERT_FALSE(descriptorBytes(data.Get()).empty());
        xfr().addFault(hrFault(XfrCallGetData, E_ACCESSDENIED, 0, 1));
        EXPECT_TRUE(descriptorBytes(data.Get()).empty());
    }
    const auto gets = xfr().callsOf(XfrCallGetData);
    ASSERT_EQ(gets.size(), 3u);
    const auto made = sink.find(TraceFileId::FgdData, 22);
    ASSERT_EQ(made.size(), 1u) << "one FgdData, made with the delegate";
    // The holder starts empty, with a null buffer and size 0; descriptors reach it later through
    // setData.
    EXPECT_EQ(made[0].u64(1), 0u);
    EXPECT_EQ(made[0].u32(2), 0u);
    const auto kept = sink.find(TraceFileId::FgdData, 24);
    // Three requests but two setData calls: the failed third request never touches the holder, so
    // the buffer of the second is the one present at the end.
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[1].u64(1), reinterpret_cast<uintptr_t>(gets[1].buffer));
    const auto gone = sink.find(TraceFileId::FgdData, 23);
    ASSERT_EQ(gone.size(), 1u) << "and gone with it, holding the last descriptor";
    EXPECT_EQ(gone[0].u64(1), reinterpret_cast<uintptr_t>(gets[1].buffer));
    EXPECT_EQ(gone[0].u32(2), file_group::groupBytes(3));
    EXPECT_EQ(xfr().outstandingBuffers(), 0u);
}

TEST_F(RemoteDataObjectTest, EachTraceSiteOfTheDataObjectHasItsFlagLevelNameAndArgumentSizes) {
    // Wraps an action into a trigger that makes a fresh object, uses it and lets it go, so one run
    // also passes the construction, Release and destruction sites. The captures are copies because
    // the trigger runs after this lambda has returned. The action is a plain function pointer, so
    // it cannot capture anything.
    auto withObject = [](void (*use)(DataObjectProxyBase*), std::vector<uint32_t> formats = kFileFormats) {
        return [use, formats] {
            auto data = dataObject(formats);
            use(data.Get());
        };
    };
    auto queryData = [](DataObjectProxyBase* d) {
        ComPtr<IDataObject> asked;
        d->QueryInterface(IID_IDataObject, &asked);
    };
    auto queryAsync = [](DataObjectProxyBase* d) {
        const GUID asyncOperation = {
            0x3D8B0590, 0xF691, 0x11D2, {0x8E, 0xA9, 0x00, 0x60, 0x97, 0xDF, 0x5B, 0xD4}};
        void* out = nullptr;
        d->QueryInterface(asyncOperation, &out);
    };
    // The Release balances the AddRef; without it the object would outlive the trigger.
    auto addRef = [](DataObjectProxyBase* d) {
        d->AddRef();
        d->Release();
    };
    auto enumNull = [](DataObjectProxyBase* d) { d->EnumFormatEtc(DATADIR_GET, nullptr); };
    auto enumGet = [](DataObjectProxyBase* d) {
        IEnumFORMATETC* e = nullptr;
        d->EnumFormatEtc(DATADIR_GET, &e);
        if (e != nullptr) e->Release();
    };
    auto enumSet = [](DataObjectProxyBase* d) {
        IEnumFORMATETC* e = nullptr;
        d->EnumFormatEtc(DATADIR_SET, &e);
    };
    auto queryNull = [](DataObjectProxyBase* d) { d->QueryGetData(nullptr); };
    auto query = [](DataObjectProxyBase* d) {
        FORMATETC f = descriptorFormat();
        d->QueryGetData(&f);
    };
    auto getNull = [](DataObjectProxyBase* d) { d->GetData(nullptr, nullptr); };
    auto getText = [](DataObjectProxyBase* d) {
        FORMATETC text{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
        STGMEDIUM medium{};
        d->GetData(&text, &medium);
    };
    auto contentsFirst = [](DataObjectProxyBase* d) { contents(d, 0); };
    // The first request makes the delegate and the second finds it, which is what reaches the
    // cache-hit site.
    auto twoDescriptors = [](DataObjectProxyBase* d) {
        descriptorBytes(d);
        descriptorBytes(d);
    };
    auto nothing = [](DataObjectProxyBase*) {};
    const TraceGuid file = TraceFileId::DataObjectProxyBase;
    // A row holds the label, file, site number, flag, level, method name, argument count, trigger
    // and one letter per argument. Among the letters, s is a string, u 32 bits and q 64 bits. Info
    // and error sites have level 9, entry and exit sites level 12. A changed trace call needs its
    // row changed with it.
    const TraceSite sites[] = {
        {"IDataObject granted", file, 10, KVT_INFO, 9, "QueryInterface", 1, withObject(+queryData), "s"},
        {"IAsyncOperation refused", file, 11, KVT_INFO, 9, "QueryInterface", 1, withObject(+queryAsync), "s"},
        {"AddRef", file, 12, KVT_ENTRYEXIT, 12, "AddRef", 2, withObject(+addRef), "su"},
        {"Release entered", file, 13, KVT_ENTRYEXIT, 12, "Release", 1, withObject(+nothing), "s"},
        {"Release done", file, 14, KVT_ENTRYEXIT, 12, "Release", 2, withObject(+nothing), "su"},
        {"EnumFormatEtc null", file, 15, KVT_ERROR, 9, "EnumFormatEtc", 1, withObject(+enumNull), "s"},
        {"EnumFormatEtc entered", file, 16, KVT_ENTRYEXIT, 12, "EnumFormatEtc", 1, withObject(+enumGet), "s"},
        {"EnumFormatEtc other direction", file, 17, KVT_ERROR, 9, "EnumFormatEtc", 1, withObject(+enumSet),
         "s"},
        {"EnumFormatEtc done", file, 18, KVT_ENTRYEXIT, 12, "EnumFormatEtc", 4, withObject(+enumGet), "suwu"},
        {"QueryGetData null", file, 19, KVT_ERROR, 9, "QueryGetData", 1, withObject(+queryNull), "s"},
        {"QueryGetData entered", file, 20, KVT_ENTRYEXIT, 12, "QueryGetData", 2, withObject(+query), "su"},
        {"QueryGetData done", file, 21, KVT_ENTRYEXIT, 12, "QueryGetData", 2, withObject(+query), "su"},
        {"GetData null", file, 22, KVT_ERROR, 9, "GetData", 3, withObject(+getNull), "sqq"},
        {"GetData refused", file, 23, KVT_ERROR, 9, "GetData", 3, withObject(+getText), "suu"},
        {"GetData DndException", file, 24, KVT_ERROR, 9, "GetData", 2, withObject(+contentsFirst), "ss"},
        {"constructed", file, 27, KVT_ENTRYEXIT, 12, "DataObjectProxyBase", 3, withObject(+nothing), "sqw"},
        {"construction done", file, 28, KVT_ENTRYEXIT, 12, "DataObjectProxyBase", 2, withObject(+nothing),
         "sw"},
        {"destroyed", file, 29, KVT_ENTRYEXIT, 12, "~DataObjectProxyBase", 1, withObject(+nothing), "s"},
        {"delegate cache hit", file, 30, KVT_INFO, 9, "getDataDelegate", 3, withObject(+twoDescriptors),
         "suu"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

TEST_F(RemoteDataObjectTest, EachTraceSiteOfTheDelegateHasItsFlagLevelNameAndArgumentSizes) {
    // Like the helper above, but it can make the descriptor request fail. Old faults are cleared
    // first, since one left by an earlier row would spoil the next; S_OK stands for no fault.
    auto withObject = [this](void (*use)(DataObjectProxyBase*), HRESULT descriptorFault = S_OK) {
        return [this, use, descriptorFault] {
            xfr().clearFaults();
            auto data = dataObject();
            if (descriptorFault != S_OK) xfr().addFault(hrFault(XfrCallGetData, descriptorFault, 0, 1));
            use(data.Get());
        };
    };
    auto descriptor = [](DataObjectProxyBase* d) { descriptorBytes(d); };
    auto twoDescriptors = [](DataObjectProxyBase* d) {
        descriptorBytes(d);
        descriptorBytes(d);
    };
    // The descriptor has to come first or the contents request ends in an exception. Index 1 is
    // the directory, and it gets a stream like any other entry.
    auto stream = [](DataObjectProxyBase* d) {
        descriptorBytes(d);
        contents(d, 1);
    };
    // A group of one entry, 596 bytes long, whose name is "..". Setting the first byte to 1 makes
    // the little-endian count 1, and the 4 bytes copied are the two characters, ended by the zero
    // fill.
    auto refused = [this] {
        std::vector<uint8_t> hostile(file_group::groupBytes(1), 0);
        hostile[0] = 1;
        std::memcpy(hostile.data() + file_group::groupBytes(0) + file_group::kName, L"..", 4);
        auto data = dataObject();
        xfr().setDescriptor(hostile.data(), static_cast<uint32_t>(hostile.size()));
        descriptorBytes(data.Get());
        // Puts the fixture's files back so that a trigger run after this one starts from a good
        // descriptor.
        xfr().setFiles(
            {{L"a.txt", 10, 0, 0}, {L"sub", 0, 0, FILE_ATTRIBUTE_DIRECTORY}, {L"sub\\b.bin", 70000, 0, 0}});
    };
    const TraceGuid file = TraceFileId::FgdData;
    // The columns are those of the table above. The site that frees the old buffer needs two
    // descriptors, because at the first setData there is nothing to free.
    const TraceSite sites[] = {
        {"delegate made", file, 10, KVT_ENTRYEXIT, 12, "DataDelegateForFgd", 3, withObject(+descriptor),
         "sqq"},
        {"delegate made, exit", file, 11, KVT_ENTRYEXIT, 12, "DataDelegateForFgd", 1, withObject(+descriptor),
         "s"},
        {"delegate gone", file, 12, KVT_ENTRYEXIT, 12, "~DataDelegateForFgd", 1, withObject(+descriptor),
         "s"},
        {"GetData", file, 13, KVT_ENTRYEXIT, 12, "GetData", 2, withObject(+descriptor), "su"},
        {"descriptor entered", file, 14, KVT_ENTRYEXIT, 12, "GetDataForFileDescriptor", 2,
         withObject(+descriptor), "sq"},
        {"descriptor asked", file, 15, KVT_INFO, 9, "GetDataForFileDescriptor", 1, withObject(+descriptor),
         "s"},
        {"descriptor kept", file, 16, KVT_INFO, 9, "GetDataForFileDescriptor", 2, withObject(+descriptor),
         "sw"},
        {"descriptor failed", file, 17, KVT_ERROR, 9, "GetDataForFileDescriptor", 2,
         withObject(+descriptor, E_ACCESSDENIED), "su"},
        {"descriptor done", file, 18, KVT_ENTRYEXIT, 12, "GetDataForFileDescriptor", 2,
         withObject(+descriptor), "su"},
        {"contents entered", file, 19, KVT_ENTRYEXIT, 12, "GetDataForFileContent", 2, withObject(+stream),
         "su"},
        {"stream handed out", file, 21, KVT_ENTRYEXIT, 12, "GetDataForFileContent", 3, withObject(+stream),
         "suu"},
        {"FgdData made", file, 22, KVT_INFO, 9, "FgdData", 3, withObject(+descriptor), "squ"},
        {"FgdData gone", file, 23, KVT_INFO, 9, "~FgdData", 3, withObject(+descriptor), "squ"},
        {"setData", file, 24, KVT_INFO, 9, "setData", 3, withObject(+descriptor), "squ"},
        {"setData frees the old", file, 25, KVT_INFO, 9, "setData", 2, withObject(+twoDescriptors), "sq"},
        {"descriptor refused", file, 26, KVT_ERROR, 9, "GetDataForFileDescriptor", 3, refused, "ssu"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

} // namespace
} // namespace remote_tests
