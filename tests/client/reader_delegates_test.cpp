// The reader delegates and the local data-object reader over local sources of each kind: a file group
// with streams and storages, a file list, both at once.
#include <gtest/gtest.h>

#include <windows.h>

#include <objbase.h>
#include <shlobj.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/ClientDoubles.h"
#include "client/ClientExceptions.h"
#include "client/ConfigClient.h"
#include "client/LocalTree.h"
#include "client/data/ActiveStreams.h"
#include "client/data/DataObjectReaderBase.h"
#include "client/data/DataObjectReaderDelegateForHdrop.h"
#include "doubles/local/LocalDataObject.h"
#include "support/ImportPatch.h"
#include "support/ReferenceCount.h"
#include "support/TraceSink.h"

namespace client_tests {
namespace {

using local_source::GroupItem;

// These numbers stand in the first field of a DataRequest. The third field is the item index, -1
// where the whole object is meant, and the fourth is a TYMED mask: 1 is TYMED_HGLOBAL, 12 is
// TYMED_ISTREAM | TYMED_ISTORAGE (4 + 8).
constexpr uint32_t Fgd = 0xD002;
constexpr uint32_t Contents = 0xD003;

// Hands the same interface pointer to whichever thread asks, without marshalling it, so it suits
// only tests that call the delegate on the thread that made the object.
class Direct final : public DataObjectSource {
public:
    explicit Direct(ComPtr<IDataObject> object) : object(std::move(object)) {}
    ComPtr<IDataObject> objectForThisThread() override { return object; }
    ComPtr<IDataObject> object;
};

// Reads to the end, or until more than `expected` bytes came: a stream that never ends fails the
// comparison instead of holding the test until its time-out.
std::string readAll(IStream* stream, size_t expected) {
    std::string bytes;
    char chunk[8192];
    ULONG read = 0;
    while (bytes.size() <= expected && SUCCEEDED(stream->Read(chunk, sizeof chunk, &read)) && read > 0)
        bytes.append(chunk, read);
    return bytes;
}

// The handed-out stream under the handle in `result`, with a reference of the caller's.
ComPtr<IStream> streamOf(const DataResult& result) {
    return readerActiveStreams().takeActiveStream(result.data);
}

// The registry's reference of a handed-out stream, taken back.
void releaseHanded(const DataResult& result) {
    // The extracted reference is dropped at once, so the handle in `result` must not be looked up
    // afterwards; take any reference still needed with streamOf first.
    readerActiveStreams().extractActiveStream(result.data).Reset();
}

// Turns a transfer exception into a comparable pair. {0, S_OK} means only that nothing was thrown:
// an HRESULT returned inside the body is discarded, and an exception of another type passes
// through to the test.
template <class Body> std::pair<int32_t, HRESULT> failureOf(Body body) {
    try {
        body();
    } catch (const DataTransferExceptionBase& e) {
        return {e.errorCode, e.hr};
    }
    return {0, S_OK};
}

// A manual-reset event, closed with its scope.
struct Event {
    HANDLE handle = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    ~Event() { CloseHandle(handle); }
};

class ReaderDelegatesTest : public ::testing::Test {
protected:
    // The agreed formats live in a shared instance, so they are set again before each test and do
    // not depend on what ran earlier.
    void SetUp() override { ConfigClient::GetInstance()->setSupportedFormats({15, Fgd, Contents}); }
};

TEST_F(ReaderDelegatesTest, AFileGroupIsCopiedAndItsItemsComeAsStreamsFromStreamsAndStorages) {
    const std::vector<GroupItem> items = {{L"a.txt", "alpha", false, false},
                                          {L"folder", "", true, false},
                                          {L"folder\\b.bin", std::string(100000, 'b'), false, true}};
    Direct source(local_source::fileGroupObject(items));
    DataObjectReaderDelegateForFgd delegate(source);
    DataResult descriptor{1, 0, 0};
    const DataRequest describe{Fgd, 0, -1, 1};
    ASSERT_EQ(delegate.GetData(&describe, &descriptor), S_OK);
    EXPECT_EQ(descriptor.tymed, static_cast<uint32_t>(TYMED_HGLOBAL));
    EXPECT_EQ(descriptor.size, 3u * 592 + 4);
    const std::vector<uint8_t> expected = local_source::descriptorFor(items);
    ASSERT_NE(descriptor.data, 0u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(descriptor.data), expected.data(), expected.size()),
              0);
    EXPECT_EQ(delegate.itemCount(), 3u);

    DataResult stream{12, 0, 0};
    const DataRequest first{Contents, 1, 0, 12};
    ASSERT_EQ(delegate.GetData(&first, &stream), S_OK);
    EXPECT_EQ(stream.tymed, static_cast<uint32_t>(TYMED_ISTREAM));
    EXPECT_EQ(stream.size, 8u);
    EXPECT_NE(streamOf(stream), nullptr);
    // The source handed its stream out at its end: it comes back rewound.
    EXPECT_EQ(readAll(streamOf(stream).Get(), 5), "alpha");
    releaseHanded(stream);

    const DataRequest third{Contents, 1, 2, 12};
    ASSERT_EQ(delegate.GetData(&third, &stream), S_OK);
    const ComPtr<IStream> held = streamOf(stream);
    IStream* copy = held.Get();
    STATSTG status{};
    ASSERT_EQ(copy->Stat(&status, STATFLAG_NONAME), S_OK);
    // Exactly the compound file's bytes: whole sectors, nothing of the block's slack after them.
    EXPECT_EQ(status.cbSize.QuadPart % 512, 0u);
    HGLOBAL memory = nullptr;
    ASSERT_EQ(GetHGlobalFromStream(copy, &memory), S_OK);
    EXPECT_GE(GlobalSize(memory), status.cbSize.QuadPart);
    ComPtr<ILockBytes> bytes;
    ASSERT_EQ(CreateILockBytesOnHGlobal(memory, FALSE, bytes.GetAddressOf()), S_OK);
    ASSERT_EQ(bytes->SetSize(status.cbSize), S_OK);
    ComPtr<IStorage> storage;
    ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.Get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE, nullptr, 0,
                                         storage.GetAddressOf()),
              S_OK);
    EXPECT_EQ(local_source::readStorageContents(storage.Get()), items[2].bytes);
    storage.Reset();
    bytes.Reset();
    releaseHanded(stream);
}

// On Windows a block of global memory may be larger than asked for, and a stream made on it takes the
// block's size. Here the block that holds the copy of a storage is made larger before the stream is made
// on it, as the platform may: the stream must still end where the compound file ends.
struct GrownBlocks {
    static HRESULT WINAPI createStream(HGLOBAL memory, BOOL deleteOnRelease, IStream** stream) {
        if (memory != nullptr) {
            fileBytes = GlobalSize(memory);
            if (GlobalReAlloc(memory, fileBytes + Slack, GMEM_MOVEABLE) != nullptr) {
                auto* bytes = static_cast<uint8_t*>(GlobalLock(memory));
                std::memset(bytes + fileBytes, 0xCC, Slack);
                GlobalUnlock(memory);
            }
        }
        return patch->original<decltype(&CreateStreamOnHGlobal)>()(memory, deleteOnRelease, stream);
    }
    static constexpr SIZE_T Slack = 3000;
    static inline SIZE_T fileBytes = 0;
    static inline ImportPatch* patch = nullptr;
};

TEST_F(ReaderDelegatesTest, AStoragesStreamEndsWhereItsCompoundFileEnds) {
    const std::vector<GroupItem> items = {{L"s.doc", std::string(5000, 's'), false, true}};
    Direct source(local_source::fileGroupObject(items));
    DataObjectReaderDelegateForFgd delegate(source);
    DataResult descriptor{1, 0, 0};
    const DataRequest describe{Fgd, 0, -1, 1};
    ASSERT_EQ(delegate.GetData(&describe, &descriptor), S_OK);
    DataResult stream{12, 0, 0};
    {
        ImportPatch patch(GetModuleHandleW(nullptr), "ole32.dll", "CreateStreamOnHGlobal",
                          reinterpret_cast<const void*>(&GrownBlocks::createStream));
        ASSERT_TRUE(patch.active());
        GrownBlocks::patch = &patch;
        GrownBlocks::fileBytes = 0;
        const DataRequest open{Contents, 1, 0, 12};
        ASSERT_EQ(delegate.GetData(&open, &stream), S_OK);
        GrownBlocks::patch = nullptr;
    }
    ASSERT_NE(GrownBlocks::fileBytes, 0u) << "the copy was made on a block of its own";
    EXPECT_EQ(GrownBlocks::fileBytes % 512, 0u) << "a compound file is whole sectors";
    const ComPtr<IStream> copy = streamOf(stream);
    ASSERT_NE(copy, nullptr);
    STATSTG status{};
    ASSERT_EQ(copy->Stat(&status, STATFLAG_NONAME), S_OK);
    EXPECT_EQ(status.cbSize.QuadPart, GrownBlocks::fileBytes);
    EXPECT_EQ(readAll(copy.Get(), GrownBlocks::fileBytes + GrownBlocks::Slack).size(),
              GrownBlocks::fileBytes);
    releaseHanded(stream);
}

TEST_F(ReaderDelegatesTest, IndexesOutsideTheDescriptorAndOtherFormatsAreRefused) {
    Direct source(local_source::fileGroupObject({{L"only.txt", "x", false, false}}));
    DataObjectReaderDelegateForFgd delegate(source);
    DataResult result{};
    // Before any descriptor request the delegate knows no item.
    const DataRequest early{Contents, 1, 0, 12};
    EXPECT_EQ(failureOf([&] { delegate.GetData(&early, &result); }), std::make_pair(362, E_INVALIDARG));
    const DataRequest descriptor{Fgd, 0, -1, 1};
    ASSERT_EQ(delegate.GetData(&descriptor, &result), S_OK);
    // With one item only index 0 is valid: 1 is just past the end, and -1 is the value that
    // descriptor requests use.
    for (int32_t index : {1, -1}) {
        const DataRequest request{Contents, 1, index, 12};
        // Caught here instead of through failureOf because the message is checked too.
        try {
            delegate.GetData(&request, &result);
            ADD_FAILURE() << "index " << index << " was served";
        } catch (const DataTransferException& e) {
            EXPECT_EQ(e.errorCode, 362);
            EXPECT_EQ(e.hr, E_INVALIDARG);
            // The space after the number keeps a longer one from matching: "index=1 " is not found
            // in "index=12 ".
            EXPECT_NE(std::string(e.what()).find("index=" + std::to_string(index) + " "), std::string::npos);
        }
    }
    const DataRequest list{15, 0, -1, 1};
    // A format the delegate does not serve and a null request are refused by return value, whereas
    // a bad index throws.
    EXPECT_EQ(delegate.GetData(&list, &result), E_FAIL);
    EXPECT_EQ(delegate.GetData(nullptr, &result), E_INVALIDARG);
}

TEST_F(ReaderDelegatesTest, ADescriptorBlockIsReadOnlyAsFarAsItHoldsItsRecords) {
    // No items: a 596-byte buffer and nothing to open.
    Direct none(local_source::fileGroupObject({}));
    DataObjectReaderDelegateForFgd empty(none);
    DataResult result{};
    const DataRequest descriptor{Fgd, 0, -1, 1};
    ASSERT_EQ(empty.GetData(&descriptor, &result), S_OK);
    // FILEGROUPDESCRIPTORW is declared with room for one record, so even an empty group takes 4 +
    // 592 bytes.
    EXPECT_EQ(result.size, 596u);
    EXPECT_EQ(empty.itemCount(), 0u);
    const DataRequest open{Contents, 1, 0, 12};
    EXPECT_EQ(failureOf([&] { empty.GetData(&open, &result); }), std::make_pair(362, E_INVALIDARG));

    // A count whose group has no 32-bit size fails as an overflow; a block that announces more records
    // than it holds fails without being read past its end. Either way the count announced has already
    // become the delegate's.
    struct Case {
        // -1 leaves the real number of items in the block, which is why that case expects a count
        // of 2.
        int64_t announced;
        bool truncate;
        HRESULT hr;
        uint32_t count;
    };
    // The first two cases sit on either side of the 32-bit limit: 7255013 * 592 + 4 = 4294967700
    // is above 4294967295, while 7255012 * 592 + 4 = 4294967108 still fits and fails only because
    // the block holds two records. 0x80070216 is the HRESULT of ERROR_ARITHMETIC_OVERFLOW.
    const Case cases[] = {{7255013, false, static_cast<HRESULT>(0x80070216), 7255013},
                          {7255012, false, E_FAIL, 7255012},
                          {-1, true, E_FAIL, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.announced);
        local_source::GroupOptions options;
        options.truncateDescriptor = c.truncate;
        options.announcedItems = c.announced;
        Direct cut(
            local_source::fileGroupObject({{L"a", "a", false, false}, {L"b", "b", false, false}}, options));
        DataObjectReaderDelegateForFgd delegate(cut);
        DataResult refused{};
        EXPECT_EQ(failureOf([&] { delegate.GetData(&descriptor, &refused); }), std::make_pair(318, c.hr));
        // A refused descriptor leaves the result without a buffer, so the caller has nothing to
        // read or give back.
        EXPECT_EQ(refused.data, 0u);
        EXPECT_EQ(delegate.itemCount(), c.count);
    }
}

TEST_F(ReaderDelegatesTest, AFileListIsDescribedOnceAndItsFilesOpenByIndex) {
    LocalTree tree;
    tree.folder(L"d");
    tree.file(L"d\\one.txt", "one");
    tree.file(L"two.txt", "two!");
    Direct source(local_source::fileListObject({tree.path(L"d"), tree.path(L"two.txt")}));
    DataObjectReaderDelegateForHdrop delegate(source);
    DataResult first{1, 0, 0};
    const DataRequest descriptor{Fgd, 0, -1, 1};
    ASSERT_EQ(delegate.GetData(&descriptor, &first), S_OK);
    ASSERT_EQ(delegate.itemCount(), 3u);
    tree.file(L"d\\late.txt", "late");
    DataResult second{1, 0, 0};
    ASSERT_EQ(delegate.GetData(&descriptor, &second), S_OK);
    // The same list: the file added meanwhile does not move the items already handed out.
    EXPECT_EQ(second.data, first.data);
    EXPECT_EQ(second.size, first.size);
    EXPECT_EQ(delegate.itemCount(), 3u);

    const auto* group = reinterpret_cast<const FILEGROUPDESCRIPTORW*>(first.data);
    for (uint32_t i = 0; i < 3; ++i) {
        const std::wstring name = group->fgd[i].cFileName;
        const DataRequest request{Contents, 1, static_cast<int32_t>(i), 12};
        DataResult stream{12, 0, 0};
        if (name == L"d") {
            EXPECT_EQ(failureOf([&] { delegate.GetData(&request, &stream); }).first, 343)
                << "a folder has no contents";
            continue;
        }
        ASSERT_EQ(delegate.GetData(&request, &stream), S_OK);
        const std::string expected = readFile(tree.path(name));
        EXPECT_EQ(readAll(streamOf(stream).Get(), expected.size()), expected);
        releaseHanded(stream);
    }
}

TEST_F(ReaderDelegatesTest, AReaderAdvertisesWhatItCanServe) {
    LocalTree tree;
    tree.file(L"f.txt", "f");
    struct Case {
        const char* name;
        ComPtr<IDataObject> object;
        std::vector<uint32_t> advertised;
        bool fileList;
    };
    local_source::GroupOptions both;
    both.alsoFileList = true;
    both.fileListPaths = {tree.path(L"f.txt")};
    const Case cases[] = {
        {"a file list", local_source::fileListObject({tree.path(L"f.txt")}), {Fgd, Contents}, true},
        {"a file group", local_source::fileGroupObject({{L"g", "g", false, false}}), {Fgd, Contents}, false},
        {"both", local_source::fileGroupObject({{L"g", "g", false, false}}, both), {Fgd, Contents}, true},
        {"no negotiated format", shellDataObject({CF_UNICODETEXT}), {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DataObjectReaderBase reader(c.object.Get());
        // The file list is not advertised even where the source has one: offersFileList reports it
        // separately, and the request for format 15 below is refused in all the cases.
        EXPECT_EQ(reader.formatList(), c.advertised);
        EXPECT_EQ(reader.offersFileList(), c.fileList);
        EXPECT_EQ(reader.getSourceDataObject(), c.object.Get());
        DataResult result{};
        const DataRequest list{15, 0, -1, 1};
        EXPECT_EQ(reader.GetData(&list, &result), DV_E_FORMATETC);
        // Without any advertised format the descriptor is refused as well, by return value and not
        // by an exception.
        if (c.advertised.empty()) {
            const DataRequest descriptor{Fgd, 0, -1, 1};
            EXPECT_EQ(reader.GetData(&descriptor, &result), DV_E_FORMATETC);
        }
    }
}

TEST_F(ReaderDelegatesTest, OneDelegateServesTheDescriptorAndTheContentsAndTheReaderGivesBackItsReference) {
    LocalTree tree;
    tree.file(L"f.txt", "f");
    struct Case {
        const char* name;
        ComPtr<IDataObject> object;
        bool describeFirst;
        size_t delegates;
    };
    const Case cases[] = {
        {"a file list", local_source::fileListObject({tree.path(L"f.txt")}), true, 1},
        {"a file group", local_source::fileGroupObject({{L"g", "g", false, false}}), true, 1},
        // Contents asked first get a delegate of their own, which knows no item yet.
        {"contents first", local_source::fileListObject({tree.path(L"f.txt")}), false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ULONG before = referencesOf(c.object.Get());
        TraceSink sink;
        {
            DataObjectReaderBase reader(c.object.Get());
            reader.beginDrop();
            const DataRequest describe{Fgd, 0, -1, 1};
            const DataRequest open{Contents, 1, 0, 12};
            if (!c.describeFirst) {
                DataResult early{12, 0, 0};
                EXPECT_EQ(failureOf([&] { reader.GetData(&open, &early); }).first, 362);
            }
            DataResult descriptor{1, 0, 0};
            ASSERT_EQ(reader.GetData(&describe, &descriptor), S_OK);
            DataResult stream{12, 0, 0};
            ASSERT_EQ(reader.GetData(&open, &stream), S_OK);
            releaseHanded(stream);
            EXPECT_EQ(sink.find(TraceFileId::DataObjectReaderBase, 28).size(), c.delegates);
        }
        EXPECT_EQ(referencesOf(c.object.Get()), before) << "the reader's reference outlived it";
    }
}

TEST_F(ReaderDelegatesTest, AnObjectWithBothIsDescribedFromItsFiles) {
    LocalTree tree;
    tree.file(L"on disk.txt", "disk");
    local_source::GroupOptions both;
    both.alsoFileList = true;
    both.fileListPaths = {tree.path(L"on disk.txt")};
    const ComPtr<IDataObject> object =
        local_source::fileGroupObject({{L"in memory", "mem", false, false}}, both);
    DataObjectReaderBase reader(object.Get());
    DataResult result{1, 0, 0};
    const DataRequest descriptor{Fgd, 0, -1, 1};
    ASSERT_EQ(reader.GetData(&descriptor, &result), S_OK);
    // The two sources name different files, so the first name tells which of them the descriptor
    // was built from: the list wins over the group.
    EXPECT_STREQ(reinterpret_cast<const FILEGROUPDESCRIPTORW*>(result.data)->fgd[0].cFileName,
                 L"on disk.txt");
}

// The reader is made on an OLE thread that keeps pumping, as the drop target's thread does while it
// waits for the server; the server's requests come from threads of the multithreaded apartment. The
// object answers only in its own apartment, as an application's object does: each request reaches it
// through an interface made for the requesting thread.
TEST_F(ReaderDelegatesTest, ThreadsOfTheMultithreadedApartmentReadAnObjectOfAnOleThreadAtOnce) {
    const std::vector<GroupItem> items = {{L"a", "first file", false, false}, {L"b", "second", false, false}};
    const Event done;
    const Event ready;
    std::shared_ptr<DataObjectReaderBase> reader;
    std::thread owner([&] {
        OleInitialize(nullptr);
        {
            ComPtr<IDataObject> object =
                local_source::boundToThisThread(local_source::fileGroupObject(items));
            reader = std::make_shared<DataObjectReaderBase>(object.Get());
            reader->beginDrop();
        }
        SetEvent(ready.handle);
        // Woken by `done`; serves the calls into its object meanwhile.
        DWORD index = 0;
        HANDLE wake = done.handle;
        CoWaitForMultipleHandles(COWAIT_DISPATCH_CALLS, 30000, 1, &wake, &index);
        reader.reset();
        OleUninitialize();
    });
    // On every way out, a failed assertion's too: the owner is woken and joined.
    struct EndOwner {
        const Event& done;
        std::thread& owner;
        ~EndOwner() {
            SetEvent(done.handle);
            if (owner.joinable()) owner.join();
        }
    } endOwner{done, owner};
    ASSERT_EQ(WaitForSingleObject(ready.handle, 10000), WAIT_OBJECT_0);
    const int refusedBefore = local_source::wrongThreadCalls();
    std::vector<std::string> read(items.size());
    std::vector<HRESULT> results(items.size(), E_PENDING);
    std::vector<std::thread> servers;
    for (size_t i = 0; i < items.size(); ++i) {
        servers.emplace_back([&, i] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            DataResult descriptor{1, 0, 0};
            const DataRequest describe{Fgd, 0, -1, 1};
            DataResult stream{12, 0, 0};
            const DataRequest open{Contents, 1, static_cast<int32_t>(i), 12};
            HRESULT hr = E_FAIL;
            try {
                hr = reader->GetData(&describe, &descriptor);
                if (SUCCEEDED(hr)) hr = reader->GetData(&open, &stream);
            } catch (const DataTransferExceptionBase& e) {
                hr = e.hr;
            }
            if (SUCCEEDED(hr)) {
                read[i] = readAll(streamOf(stream).Get(), items[i].bytes.size());
                releaseHanded(stream);
            }
            results[i] = hr;
            CoUninitialize();
        });
    }
    for (std::thread& t : servers)
        t.join();
    EXPECT_EQ(local_source::wrongThreadCalls(), refusedBefore)
        << "a call reached the object from another thread";
    for (size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(results[i], S_OK) << i;
        EXPECT_EQ(read[i], items[i].bytes) << i;
    }
}

} // namespace
} // namespace client_tests
