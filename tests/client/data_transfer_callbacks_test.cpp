// The data-transfer callbacks as the server reaches them: through the VDXFR.dll double, which calls them
// from threads of its own in the multithreaded apartment and records each reply by its request id.
#include <gtest/gtest.h>

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientSession.h"
#include "client/DndClient.h"
#include "client/DropTargetProxy.h"
#include "client/LocalDropTarget.h"
#include "client/LocalTree.h"
#include "client/data/ActiveStreams.h"
#include "client/data/DataTransferCallbacks.h"
#include "client/data/records/OpenStreamRequest.h"
#include "doubles/local/LocalDataObject.h"
#include "doubles/vdxfr/XfrDoubleClient.h"
#include "doubles/vdxfr/XfrDoubleServer.h"
#include "support/ReferenceCount.h"
#include "support/StreamStubs.h"
#include "support/TraceSink.h"

namespace client_tests {
namespace {

// Written as plain numbers, these don't follow the client's constants. If the client's value for a
// format changed, the requests below would fail instead of changing with it.
constexpr uint32_t Fgd = 0xD002;
constexpr uint32_t Contents = 0xD003;

XfrServer& server() {
    return XfrServer::get();
}

// The process's one drop target, with a reader made for `object` by DragEnter on the drop target's
// thread, which pumps as it does while its Drop waits for the server. Unless `hovering`, the drop has
// begun, so that the server may read the contents.
class ReaderUnderKey {
public:
    explicit ReaderUnderKey(IDataObject* object, bool hovering = false) : object(object) {
        EXPECT_TRUE(LocalDropTarget::get().run([&] {
            DWORD effect = DROPEFFECT_COPY;
            DnD::getDropTargetProxy()->DragEnter(object, 0, POINTL{}, &effect);
            const auto reader = DnD::getDropTargetProxy()->queryDataObjectReaderForDataObject(object);
            key = reader ? reader->key() : 0;
            if (reader && !hovering) reader->beginDrop();
        }));
    }
    ~ReaderUnderKey() {
        EXPECT_TRUE(LocalDropTarget::get().run([] { DnD::getDropTargetProxy()->DragLeave(); }));
    }
    ReaderUnderKey(const ReaderUnderKey&) = delete;
    ReaderUnderKey& operator=(const ReaderUnderKey&) = delete;

    // Not owned. The tests declare their ComPtr before this helper, so the object is released only
    // after DragLeave has run.
    IDataObject* object;
    // Stays 0 when no reader was found, which the first test using a reader checks before it sends
    // requests.
    uint64_t key = 0;
};

// Fills in just the two fields that choose a stream, the reader's key and the item's index. The
// other fields keep the defaults of OpenStreamRequest.
std::array<uint8_t, OpenStreamRequestSize> openRecord(uint64_t key, uint32_t index) {
    OpenStreamRequest request;
    request.object = key;
    request.index = index;
    return encodeOpenStreamRequest(request);
}

class DataTransferCallbacksTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it is checked here
        // before the formats are agreed on a session that may not exist.
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(agreeOnEveryFormat());
        LocalDropTarget::get();
        // The server double is shared by the whole process and its count may already be above
        // zero. TearDown therefore compares with this value and not with 0.
        strays = server().strayReplies();
    }
    void TearDown() override {
        EXPECT_EQ(server().strayReplies(), strays) << "a reply named no request";
        ClientSessionTest::TearDown();
    }

    // Opens item `index` of the reader under `key`; 0 when the open failed.
    uint64_t open(uint64_t key, uint32_t index, HRESULT* hr = nullptr) {
        const auto record = openRecord(key, index);
        XfrServerAnswer answer{};
        EXPECT_EQ(server().openStream(record.data(), static_cast<uint8_t>(record.size()), &answer), 0u);
        EXPECT_EQ(answer.replies, 1u);
        if (hr != nullptr) *hr = answer.hr;
        return SUCCEEDED(answer.hr) ? answer.stream : 0;
    }
    // The descriptor of the reader under `key`, asked as the server asks it first; its answer's result.
    HRESULT describe(uint64_t key) {
        XfrServerAnswer answer{};
        EXPECT_EQ(server().getData(key, Fgd, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer), 0u);
        EXPECT_EQ(answer.replies, 1u);
        return answer.hr;
    }
    // Reads to the end, `chunk` bytes a request, or until more than `expected` bytes came: a stream that
    // never ends fails the comparison instead of holding the test until its time-out.
    std::string readAll(uint64_t stream, uint32_t chunk, size_t expected) {
        std::string bytes;
        std::vector<char> buffer(chunk);
        while (bytes.size() <= expected) {
            XfrServerAnswer answer{};
            EXPECT_EQ(server().read(stream, chunk, buffer.data(), chunk, &answer), 0u);
            EXPECT_EQ(answer.replies, 1u);
            EXPECT_TRUE(SUCCEEDED(answer.hr)) << std::hex << answer.hr;
            if (FAILED(answer.hr) || answer.size == 0) break;
            bytes.append(buffer.data(), answer.copied);
        }
        return bytes;
    }
    void close(uint64_t stream) {
        XfrServerAnswer answer{};
        EXPECT_EQ(server().closeStream(stream, &answer), 0u);
        EXPECT_EQ(answer.replies, 1u);
    }

    uint32_t strays = 0;
};

TEST_F(DataTransferCallbacksTest, TheSixCallbacksAreRegisteredOnceWithANullContext) {
    XfrDouble& xfr = XfrDouble::get();
    // The same numbers come back in answer.which: 1 for an open-stream reply, 2 for a release and
    // 6 for a data reply.
    const struct {
        uint32_t which;
        void* callback;
    } rows[] = {{1, reinterpret_cast<void*>(&DataTransferBridge::OnCreateStream)},
                {2, reinterpret_cast<void*>(&DataTransferBridge::OnReleaseStream)},
                {3, reinterpret_cast<void*>(&DataTransferBridge::OnStreamStat)},
                {4, reinterpret_cast<void*>(&DataTransferBridge::OnStreamSeek)},
                {5, reinterpret_cast<void*>(&DataTransferBridge::OnStreamRead)},
                {6, reinterpret_cast<void*>(&DataTransferBridge::OnDndGetXfrData)}};
    for (const auto& row : rows) {
        void* callback = nullptr;
        // Starts as something other than null, so the check below passes only if the double really
        // reports a null context.
        void* context = reinterpret_cast<void*>(1);
        ASSERT_TRUE(xfr.callback(row.which, &callback, &context)) << row.which;
        EXPECT_EQ(callback, row.callback) << row.which;
        EXPECT_EQ(context, nullptr) << row.which;
    }
    // The calls recorded so far could include the first registration. Emptying the log leaves only
    // what the second initialize does.
    xfr.clearCalls();
    DataTransferBridge::initialize();
    EXPECT_TRUE(xfr.callsOf(XfrCallAddCallback).empty()) << "a second start registers nothing";
}

TEST_F(DataTransferCallbacksTest, TheServerReadsTheDescriptorAndEveryFileOfAFileList) {
    LocalTree tree;
    tree.folder(L"d");
    tree.file(L"d\\a.txt", patternBytes(0, 100));
    tree.file(L"d\\b.bin", patternBytes(7, (1u << 20) + 3));
    const ComPtr<IDataObject> object = local_source::fileListObject({tree.path(L"d")});
    ReaderUnderKey reader(object.Get());
    ASSERT_NE(reader.key, 0u);

    std::vector<uint8_t> descriptor(64 * 1024);
    XfrServerAnswer answer{};
    ASSERT_EQ(server().getData(reader.key, Fgd, 0, -1, TYMED_HGLOBAL, descriptor.data(),
                               static_cast<uint32_t>(descriptor.size()), &answer),
              0u);
    ASSERT_EQ(answer.replies, 1u);
    EXPECT_EQ(answer.which, 6u);
    EXPECT_EQ(answer.hr, S_OK);
    EXPECT_EQ(answer.tymed, static_cast<uint32_t>(TYMED_HGLOBAL));
    ASSERT_EQ(answer.size, 3u * 592 + 4);
    const auto* group = reinterpret_cast<const FILEGROUPDESCRIPTORW*>(descriptor.data());
    for (uint32_t i = 0; i < group->cItems; ++i) {
        const std::wstring name = group->fgd[i].cFileName;
        if (group->fgd[i].dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
        const uint64_t stream = open(reader.key, i);
        ASSERT_NE(stream, 0u);
        EXPECT_NE(readerActiveStreams().takeActiveStream(stream), nullptr);
        const std::string expected = readFile(tree.path(name));
        EXPECT_EQ(readAll(stream, 65536, expected.size()), expected) << std::string(name.begin(), name.end());
        close(stream);
        EXPECT_EQ(readerActiveStreams().takeActiveStream(stream), nullptr);
    }
}

TEST_F(DataTransferCallbacksTest, UnknownKeysHandlesAndMalformedRequestsGetOneErrorReplyEach) {
    XfrServerAnswer answer{};
    // A format that was not negotiated is refused before any reader is looked for.
    ASSERT_EQ(server().getData(0x1234, 13, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer), 0u);
    EXPECT_EQ(answer.replies, 1u);
    // The key is unknown as well and would give E_FAIL, as in the loop below. This other code
    // shows that the format is judged first.
    EXPECT_EQ(answer.hr, DV_E_FORMATETC);
    // 0 is the key of "no reader" and 0x1234 one that was never given out. Both must get the same
    // refusal, for data and for streams.
    for (uint64_t key : {uint64_t{0}, uint64_t{0x1234}}) {
        ASSERT_EQ(server().getData(key, Fgd, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer), 0u);
        EXPECT_EQ(answer.replies, 1u);
        EXPECT_EQ(answer.hr, E_FAIL);
        EXPECT_EQ(answer.value, 0u);
        HRESULT hr = S_OK;
        EXPECT_EQ(open(key, 0, &hr), 0u);
        EXPECT_EQ(hr, E_FAIL);
    }
    // An open-stream record shorter than its 52 bytes is not read.
    const auto record = openRecord(0x1234, 0);
    // The buffer holds the full record and only the stated length is one byte short, so the length
    // alone decides. The key in it is unknown too, yet the answer is E_INVALIDARG and not the
    // E_FAIL of an unknown key.
    ASSERT_EQ(server().openStream(record.data(), 51, &answer), 0u);
    EXPECT_EQ(answer.replies, 1u);
    EXPECT_EQ(answer.hr, E_INVALIDARG);
    EXPECT_EQ(answer.stream, 0u);

    // Stream operations on a handle the module never handed out touch nothing.
    const uint64_t stranger = 0x7777;
    char buffer[16];
    // The handle is just a number from the server, so it has to be looked up before use. Read,
    // seek and stat then fail with E_FAIL and a zero result.
    ASSERT_EQ(server().read(stranger, sizeof buffer, buffer, sizeof buffer, &answer), 0u);
    EXPECT_EQ(answer.replies, 1u);
    EXPECT_EQ(answer.hr, E_FAIL);
    EXPECT_EQ(answer.size, 0u);
    ASSERT_EQ(server().seek(stranger, 5, STREAM_SEEK_SET, &answer), 0u);
    EXPECT_EQ(answer.hr, E_FAIL);
    EXPECT_EQ(answer.value, 0u);
    ASSERT_EQ(server().stat(stranger, STATFLAG_DEFAULT, &answer), 0u);
    EXPECT_EQ(answer.hr, E_FAIL);
    EXPECT_EQ(answer.value, 0u);
    // A release of an unknown handle has nothing to do but still owes its reply, marked as a
    // release.
    ASSERT_EQ(server().closeStream(stranger, &answer), 0u);
    EXPECT_EQ(answer.replies, 1u);
    EXPECT_EQ(answer.which, 2u);
}

TEST_F(DataTransferCallbacksTest, AReadIsCappedSeeksKeepTheirOriginAndAReleasedStreamIsGone) {
    LocalTree tree;
    const uint32_t size = (5u << 20) + 11;
    tree.file(L"big.bin", patternBytes(0, size));
    const ComPtr<IDataObject> object = local_source::fileListObject({tree.path(L"big.bin")});
    ReaderUnderKey reader(object.Get());
    ASSERT_EQ(describe(reader.key), S_OK);
    XfrServerAnswer answer{};
    const uint64_t stream = open(reader.key, 0);
    ASSERT_NE(stream, 0u);

    // An oversized request is served with at most the cap; a shorter read is legal for the server.
    std::vector<char> buffer(size);
    ASSERT_EQ(server().read(stream, 0xFFFFFFFF, buffer.data(), size, &answer), 0u);
    EXPECT_EQ(answer.hr, S_OK);
    EXPECT_EQ(answer.size, DataTransferBridge::MaxReadBytes);
    EXPECT_EQ(std::string(buffer.data(), answer.copied), patternBytes(0, answer.copied));

    struct Case {
        int64_t move;
        uint8_t origin;
        uint64_t position;
    };
    const Case cases[] = {
        {10, STREAM_SEEK_SET, 10}, {5, STREAM_SEEK_CUR, 15}, {-3, STREAM_SEEK_END, size - 3}};
    for (const Case& c : cases) {
        ASSERT_EQ(server().seek(stream, c.move, c.origin, &answer), 0u);
        EXPECT_EQ(answer.hr, S_OK);
        EXPECT_EQ(answer.value, c.position) << "origin " << int(c.origin);
    }
    ASSERT_EQ(server().read(stream, 64, buffer.data(), 64, &answer), 0u);
    EXPECT_EQ(std::string(buffer.data(), answer.copied), patternBytes(size - 3, 3));
    ASSERT_EQ(server().stat(stream, STATFLAG_DEFAULT, &answer), 0u);
    EXPECT_EQ(answer.hr, S_OK);
    EXPECT_EQ(answer.value, size);

    close(stream);
    ASSERT_EQ(server().read(stream, 64, buffer.data(), 64, &answer), 0u);
    EXPECT_EQ(answer.hr, E_FAIL);
    close(stream); // a second release touches nothing and is answered all the same
}

// The drag ends while the server's descriptor request is being served: the drop target lets go of the
// reader inside the source's GetData. The request keeps the reader until it is answered, so the reply
// carries the descriptor whole, and only after it is the reader let go of.
TEST_F(DataTransferCallbacksTest, AReaderErasedWhileItServesARequestLivesUntilTheReply) {
    const std::vector<local_source::GroupItem> items = {{L"a.txt", "alpha", false, false},
                                                        {L"b.txt", "beta", false, false}};
    local_source::GroupOptions options;
    // On the drop target's thread, whose apartment the reader reaches the object through.
    options.whenDescribed = [] { DnD::getDropTargetProxy()->DragLeave(); };
    const ComPtr<IDataObject> object = local_source::fileGroupObject(items, options);
    ReaderUnderKey reader(object.Get());
    ASSERT_NE(reader.key, 0u);
    const std::vector<uint8_t> expected = local_source::descriptorFor(items);
    std::vector<uint8_t> descriptor(expected.size() + 64, 0xEE);
    TraceSink sink;
    XfrServerAnswer answer{};
    ASSERT_EQ(server().getData(reader.key, Fgd, 0, -1, TYMED_HGLOBAL, descriptor.data(),
                               static_cast<uint32_t>(descriptor.size()), &answer),
              0u);
    EXPECT_EQ(answer.replies, 1u);
    EXPECT_EQ(answer.hr, S_OK);
    ASSERT_EQ(answer.copied, expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), descriptor.begin()));
    EXPECT_EQ(DnD::queryDataObjectReader(reader.key), nullptr) << "the drag's end erased it";
    const std::vector<TraceRecord> records = sink.records();
    auto last = [&](const TraceGuid& file, uint16_t number) {
        for (size_t i = records.size(); i-- > 0;) {
            if (records[i].file == file && records[i].number == number) return static_cast<ptrdiff_t>(i);
        }
        return ptrdiff_t{-1};
    };
    const ptrdiff_t answered = last(TraceFileId::DataTransferBridge, 11);
    const ptrdiff_t gone = last(TraceFileId::DataObjectReaderBase, 21);
    ASSERT_GE(answered, 0);
    ASSERT_GE(gone, 0) << "the reader was let go of";
    EXPECT_LT(answered, gone) << "the reader went before its request was answered";
}

// An application's object answers only in its own apartment, here the drop target's thread: the server's
// requests, on the driver's threads, reach it through an interface made for each of them.
TEST_F(DataTransferCallbacksTest, AnObjectThatAnswersOnlyInItsApartmentIsReadThroughIt) {
    const std::vector<local_source::GroupItem> items = {{L"a.txt", patternBytes(1, 70000), false, false},
                                                        {L"b.doc", "stored", false, true}};
    ComPtr<IDataObject> object;
    ASSERT_TRUE(LocalDropTarget::get().run(
        [&] { object = local_source::boundToThisThread(local_source::fileGroupObject(items)); }));
    const int refusedBefore = local_source::wrongThreadCalls();
    {
        ReaderUnderKey reader(object.Get());
        ASSERT_NE(reader.key, 0u);
        EXPECT_EQ(describe(reader.key), S_OK);
        const uint64_t stream = open(reader.key, 0);
        ASSERT_NE(stream, 0u);
        EXPECT_EQ(readAll(stream, 65536, items[0].bytes.size()), items[0].bytes);
        close(stream);
        const uint64_t stored = open(reader.key, 1);
        EXPECT_NE(stored, 0u);
        if (stored != 0) close(stored);
    }
    EXPECT_EQ(local_source::wrongThreadCalls(), refusedBefore)
        << "a call reached the object from another thread";
    // Let go of on the thread it lives on.
    EXPECT_TRUE(LocalDropTarget::get().run([&] { object.Reset(); }));
}

// A local stream that fills what it is asked for and claims `extra` bytes more.
class OverReportingStream final : public StreamStubs<ComObject<IStream>> {
public:
    explicit OverReportingStream(ULONG extra) : extra(extra) {}
    STDMETHODIMP Read(void* bytes, ULONG cb, ULONG* read) override {
        std::memset(bytes, 'o', cb);
        if (read != nullptr) *read = cb + extra;
        return S_OK;
    }

private:
    const ULONG extra;
};

// The count of a read reply goes to the driver, which copies that many bytes out of the module's buffer:
// a local stream that claims more than it was asked for is not believed.
TEST_F(DataTransferCallbacksTest, AReadNeverReportsMoreThanItAskedFor) {
    struct Case {
        uint32_t cb;
        ULONG extra;
    };
    const Case cases[] = {{64, 1}, {64, 0x10000}, {0xFFFFFFFF, 1}};
    std::vector<char> buffer(DataTransferBridge::MaxReadBytes + 0x10000);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cb " << c.cb << ", " << c.extra << " more");
        // The registry holds the stream's one reference, as for a stream the module handed out.
        const uint64_t stream =
            readerActiveStreams().addToActiveStreams(makeComObject<OverReportingStream>(c.extra).Detach());
        ASSERT_NE(stream, 0u);
        XfrServerAnswer answer{};
        ASSERT_EQ(server().read(stream, c.cb, buffer.data(), static_cast<uint32_t>(buffer.size()), &answer),
                  0u);
        EXPECT_EQ(answer.replies, 1u);
        EXPECT_EQ(answer.hr, E_FAIL);
        EXPECT_EQ(answer.size, 0u);
        close(stream);
    }
}

TEST_F(DataTransferCallbacksTest, StreamsOfDifferentFilesAreReadFromSeveralThreadsAtOnce) {
    LocalTree tree;
    constexpr int files = 4;
    std::vector<std::wstring> paths;
    for (int i = 0; i < files; ++i) {
        tree.file(L"f" + std::to_wstring(i), patternBytes(1000u * i, (300u << 10) + i));
        paths.push_back(tree.path(L"f" + std::to_wstring(i)));
    }
    const ComPtr<IDataObject> object = local_source::fileListObject(paths);
    ReaderUnderKey reader(object.Get());
    ASSERT_EQ(describe(reader.key), S_OK);
    std::vector<std::string> read(files);
    std::vector<uint64_t> streams(files);
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int i = 0; i < files; ++i) {
        threads.emplace_back([&, i] {
            while (!go)
                std::this_thread::yield();
            streams[i] = open(reader.key, static_cast<uint32_t>(i));
            if (streams[i] != 0) read[i] = readAll(streams[i], 4096 + 17 * i, (300u << 10) + i);
        });
    }
    go = true;
    for (std::thread& t : threads)
        t.join();
    for (int i = 0; i < files; ++i) {
        EXPECT_EQ(read[i], readFile(paths[i])) << i;
        if (streams[i] != 0) close(streams[i]);
    }
}

TEST_F(DataTransferCallbacksTest, AFileGroupIsServedThroughTheDataReplyOrTheOpenStreamReply) {
    const std::vector<local_source::GroupItem> items = {{L"s.txt", "streamed", false, false},
                                                        {L"t.doc", "stored", false, true}};
    const ComPtr<IDataObject> object = local_source::fileGroupObject(items);
    ReaderUnderKey reader(object.Get());
    ASSERT_EQ(describe(reader.key), S_OK);
    XfrServerAnswer answer{};
    // Contents asked with TYMED_ISTREAM come through the open-stream reply, with any other tymed through
    // the data reply.
    ASSERT_EQ(server().getData(reader.key, Contents, 0, 0, TYMED_ISTREAM, nullptr, 0, &answer), 0u);
    EXPECT_EQ(answer.which, 1u);
    EXPECT_EQ(answer.hr, S_OK);
    ASSERT_NE(answer.stream, 0u);
    EXPECT_EQ(readAll(answer.stream, 3, 8), "streamed");
    close(answer.stream);
    ASSERT_EQ(
        server().getData(reader.key, Contents, 0, 1, TYMED_ISTREAM | TYMED_ISTORAGE, nullptr, 0, &answer),
        0u);
    EXPECT_EQ(answer.which, 6u);
    EXPECT_EQ(answer.tymed, static_cast<uint32_t>(TYMED_ISTREAM));
    EXPECT_EQ(answer.size, 8u);
    ASSERT_NE(answer.value, 0u);
    close(answer.value);
    // A contents request outside the descriptor fails in the data reply, also for a stream request.
    ASSERT_EQ(server().getData(reader.key, Contents, 0, 2, TYMED_ISTREAM, nullptr, 0, &answer), 0u);
    EXPECT_EQ(answer.which, 6u);
    EXPECT_EQ(answer.hr, E_INVALIDARG);
}

TEST_F(DataTransferCallbacksTest, AStreamThatCannotBeRewoundIsReleasedAndNotHandedOut) {
    local_source::GroupItem item{L"u.bin", "unseekable", false, false};
    item.unseekable = true;
    const ComPtr<IDataObject> object = local_source::fileGroupObject({item});
    ReaderUnderKey reader(object.Get());
    ASSERT_EQ(describe(reader.key), S_OK);
    HRESULT hr = S_OK;
    EXPECT_EQ(open(reader.key, 0, &hr), 0u);
    EXPECT_EQ(hr, STG_E_INVALIDFUNCTION);
    // Nothing holds it any more: not the registry, which would keep it until the module unloads.
    EXPECT_EQ(local_source::unseekableStreamsAlive(), 0);
}

TEST_F(DataTransferCallbacksTest, ADragThatLeftServesItsKeyNoMore) {
    LocalTree tree;
    tree.file(L"f", "f");
    const ComPtr<IDataObject> object = local_source::fileListObject({tree.path(L"f")});
    // Declared outside the inner block so that the number outlives the drag it belonged to.
    uint64_t key = 0;
    {
        ReaderUnderKey reader(object.Get());
        key = reader.key;
    }
    XfrServerAnswer answer{};
    // The key is now the address of a reader whose drag has ended, so it may only be compared with
    // known keys and never be followed as a pointer. The answer is the same E_FAIL as for a key
    // that never existed.
    ASSERT_EQ(server().getData(key, Fgd, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer), 0u);
    EXPECT_EQ(answer.replies, 1u);
    EXPECT_EQ(answer.hr, E_FAIL);
}

// A source that answers every contents request of an item with one and the same stream object: each open
// is a stream of its own, with its own position, closed on its own, and no reference stays behind. A
// stream that cannot be cloned is not opened a second time while the first open lasts.
TEST_F(DataTransferCallbacksTest, AStreamObjectHandedOutTwiceGivesTwoIndependentOpens) {
    local_source::GroupItem generated{L"g.bin", "", false, false};
    generated.generatedSize = 5000;
    const std::vector<local_source::GroupItem> items = {{L"c.txt", patternBytes(3, 4000), false, false},
                                                        generated};
    std::vector<ComPtr<IStream>> shared;
    local_source::GroupOptions options;
    options.sameStreamEveryTime = &shared;
    const ComPtr<IDataObject> object = local_source::fileGroupObject(items, options);
    ASSERT_EQ(shared.size(), 2u);
    const ULONG before = referencesOf(shared[0].Get());
    {
        ReaderUnderKey reader(object.Get());
        ASSERT_EQ(describe(reader.key), S_OK);
        XfrServerAnswer answer{};
        const uint64_t first = open(reader.key, 0);
        ASSERT_NE(first, 0u);
        char buffer[1000];
        ASSERT_EQ(server().read(first, 1000, buffer, 1000, &answer), 0u);
        ASSERT_EQ(answer.copied, 1000u);
        const uint64_t second = open(reader.key, 0);
        ASSERT_NE(second, 0u);
        EXPECT_NE(second, first);
        // Opening the second did not move the first.
        ASSERT_EQ(server().read(first, 1000, buffer, 1000, &answer), 0u);
        EXPECT_EQ(std::string(buffer, answer.copied), patternBytes(3, 4000).substr(1000, 1000));
        close(first);
        EXPECT_EQ(readAll(second, 1500, 4000), patternBytes(3, 4000))
            << "closing the first left the second open";
        close(second);

        const uint64_t once = open(reader.key, 1);
        ASSERT_NE(once, 0u);
        HRESULT hr = S_OK;
        EXPECT_EQ(open(reader.key, 1, &hr), 0u) << "a stream without Clone is not shared by two opens";
        EXPECT_EQ(hr, E_NOTIMPL) << "the source's answer to the clone";
        EXPECT_EQ(readAll(once, 4096, 5000).size(), 5000u);
        close(once);
        const uint64_t again = open(reader.key, 1);
        EXPECT_NE(again, 0u) << "once the first open is closed, it opens again";
        close(again);
    }
    EXPECT_EQ(readerActiveStreams().count(), 0u);
    EXPECT_EQ(referencesOf(shared[0].Get()), before) << "a reference stayed behind";
}

} // namespace
} // namespace client_tests
