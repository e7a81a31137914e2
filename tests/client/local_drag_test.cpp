// Real local drags onto the module's drop target: the suite's drag source in another process, offering a
// file group of its own or a file list. The server answers the drag start with its feedback and the
// blocking drop only after it has pulled the descriptor and every file through the VDXFR.dll double.
#include <gtest/gtest.h>

#include <windows.h>

#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "client/ClientCensus.h"
#include "client/ClientSession.h"
#include "client/ConfigClient.h"
#include "client/DragDesktop.h"
#include "client/LocalDropTarget.h"
#include "client/LocalTree.h"
#include "client/RelayedDragGate.h"
#include "client/data/ActiveStreams.h"
#include "client/data/ReparsePoints.h"
#include "client/data/records/OpenStreamRequest.h"
#include "doubles/local/SuiteFileGroup.h"
#include "doubles/vdxfr/XfrDoubleServer.h"
#include "host/DragSource.h"
#include "host/DragSteps.h"
#include "host/EngineHost.h"
#include "host/ExplorerFolder.h"
#include "host/PollUntil.h"
#include "host/Sha256.h"
#include "support/LongRuns.h"
#include "support/TraceSink.h"

namespace client_tests {
namespace {

// The format id under which the descriptor is requested. The last test spells the same number out
// when it sets the supported formats again for a new session, so the two have to change together.
constexpr uint32_t Fgd = 0xD002;

// The server's side of the data: what it pulls of one dragged object through the driver.
struct Pulled {
    // The four vectors run in parallel: index i in each of them is item i of the descriptor. Tests
    // find a name and use its position to look up the attributes, size and contents.
    std::vector<std::wstring> names;
    std::vector<uint32_t> attributes;
    std::vector<uint64_t> sizes;
    std::vector<std::string> contents; // whole files; empty for folders and for files pulled by their tail
    uint32_t replies = 0;
    uint32_t requests = 0;
};

class Puller {
public:
    explicit Puller(uint64_t key) : key(key) {}

    Pulled all(uint64_t tailOnlyAbove, std::string* tail, uint32_t tailBytes) {
        Pulled pulled;
        std::vector<uint8_t> descriptor(4 << 20);
        XfrServerAnswer answer{};
        count(pulled,
              server().getData(key, Fgd, 0, -1, TYMED_HGLOBAL, descriptor.data(),
                               static_cast<uint32_t>(descriptor.size()), &answer),
              answer);
        EXPECT_EQ(answer.hr, S_OK);
        if (answer.hr != S_OK || answer.copied < 4) return pulled;
        const auto* group = reinterpret_cast<const FILEGROUPDESCRIPTORW*>(descriptor.data());
        EXPECT_EQ(answer.size, 4 + 592 * group->cItems);
        for (uint32_t i = 0; i < group->cItems; ++i) {
            const FILEDESCRIPTORW& item = group->fgd[i];
            const uint64_t size = (static_cast<uint64_t>(item.nFileSizeHigh) << 32) | item.nFileSizeLow;
            pulled.names.push_back(item.cFileName);
            pulled.attributes.push_back(item.dwFileAttributes);
            pulled.sizes.push_back(size);
            pulled.contents.emplace_back();
            if (item.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
            OpenStreamRequest request;
            request.object = key;
            request.index = i;
            const auto record = encodeOpenStreamRequest(request);
            count(pulled, server().openStream(record.data(), static_cast<uint8_t>(record.size()), &answer),
                  answer);
            EXPECT_EQ(answer.hr, S_OK) << i;
            const uint64_t stream = answer.stream;
            if (stream == 0) continue;
            if (size > tailOnlyAbove) {
                // Its last bytes, after a seek from the end.
                count(pulled,
                      server().seek(stream, -static_cast<int64_t>(tailBytes), STREAM_SEEK_END, &answer),
                      answer);
                EXPECT_EQ(answer.hr, S_OK);
                std::vector<char> buffer(tailBytes);
                count(pulled, server().read(stream, tailBytes, buffer.data(), tailBytes, &answer), answer);
                *tail = std::string(buffer.data(), answer.copied);
            } else {
                std::vector<char> buffer(1 << 20);
                // To the end, or until more than the descriptor's size came.
                while (pulled.contents.back().size() <= size) {
                    count(pulled,
                          server().read(stream, static_cast<uint32_t>(buffer.size()), buffer.data(),
                                        static_cast<uint32_t>(buffer.size()), &answer),
                          answer);
                    if (FAILED(answer.hr) || answer.size == 0) break;
                    pulled.contents.back().append(buffer.data(), answer.copied);
                }
            }
            count(pulled, server().closeStream(stream, &answer), answer);
        }
        return pulled;
    }

private:
    static XfrServer& server() { return XfrServer::get(); }
    // The status tells whether the call itself went through, while the result of the operation is
    // in answer.hr and is checked by the caller. The answer is taken by reference on purpose: the
    // call that fills it is an argument of the same expression, and a copy could be made before
    // that call has run.
    static void count(Pulled& pulled, uint32_t status, const XfrServerAnswer& answer) {
        EXPECT_EQ(status, 0u);
        ++pulled.requests;
        pulled.replies += answer.replies;
    }
    uint64_t key;
};

// What the server read of one whole file: its bytes' digest, their count and the last read's result.
struct Hashed {
    std::string sha256;
    uint64_t bytes = 0;
    // Starts as a failure, so that a file that was never opened or read cannot be taken for one
    // read to its end.
    HRESULT lastRead = E_FAIL;
    uint32_t replies = 0;
    uint32_t requests = 0;
};

// Reads file `index` of the dropped object to its end, `chunk` bytes a request, as the server would, or
// until more than `expected` bytes came.
Hashed pullHashed(uint64_t key, uint32_t index, uint32_t chunk, uint64_t expected) {
    Hashed hashed;
    XfrServer& server = XfrServer::get();
    XfrServerAnswer answer{};
    // The descriptor first: the contents of an item are served by the delegate that described it.
    EXPECT_EQ(server.getData(key, Fgd, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer), 0u);
    ++hashed.requests;
    hashed.replies += answer.replies;
    EXPECT_EQ(answer.hr, S_OK);
    OpenStreamRequest request;
    request.object = key;
    request.index = index;
    const auto record = encodeOpenStreamRequest(request);
    EXPECT_EQ(server.openStream(record.data(), static_cast<uint8_t>(record.size()), &answer), 0u);
    ++hashed.requests;
    hashed.replies += answer.replies;
    if (FAILED(answer.hr) || answer.stream == 0) return hashed;
    const uint64_t stream = answer.stream;
    host::Sha256 hash;
    std::vector<uint8_t> buffer(chunk);
    while (hashed.bytes <= expected) {
        EXPECT_EQ(server.read(stream, chunk, buffer.data(), chunk, &answer), 0u);
        ++hashed.requests;
        hashed.replies += answer.replies;
        hashed.lastRead = answer.hr;
        if (FAILED(answer.hr) || answer.size == 0) break;
        EXPECT_EQ(answer.copied, answer.size);
        hash.add(buffer.data(), answer.copied);
        hashed.bytes += answer.copied;
    }
    EXPECT_EQ(server.closeStream(stream, &answer), 0u);
    ++hashed.requests;
    hashed.replies += answer.replies;
    hashed.sha256 = hash.hex();
    return hashed;
}

class LocalDragTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone, so it has to be
        // looked for here before the session is used.
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(agreeOnEveryFormat());
        target = &LocalDropTarget::get();
        answerDragStartsWithCopy();
        // Comes last, so that messages exchanged while the session was being set up are not taken
        // for part of a drag.
        peer().clearReceived();
    }

    // Runs one drag to the drop target's centre; the server pulls through `pull` before it answers the drop.
    // Returns the drop's message, or nothing when no drop arrived.
    std::optional<host::PeerMessage> dragAndPull(const std::wstring& kind, const std::wstring& paths,
                                                 const std::function<void(uint64_t key)>& pull,
                                                 DWORD* exitCode) {
        // The source runs in a process of its own and blocks inside the drop until the server
        // replies. This leaves the test free to pull the data in between, while the dragged object
        // is still alive.
        host::DragSource source(kind, from, target->centre(), paths);
        EXPECT_TRUE(source.started());
        if (!source.started()) return std::nullopt;
        const auto start = peer().waitFor(host::kDragStart, 20s);
        EXPECT_TRUE(start) << "no DragStart; the source said: " << source.text();
        const auto drop = peer().waitFor(host::kDropStart, 20s);
        EXPECT_TRUE(drop) << "no DropStart; the source said: " << source.text();
        if (drop) {
            EXPECT_EQ(drop->object, start->object);
            // The pull has to come before the reply: once the reply is sent, the source's drop
            // returns and its process may end. The key comes from the drop message and was just
            // compared with the key announced at the start of the drag.
            pull(drop->object);
            peer().send(host::encode::dropStartReply(drop->seq, DROPEFFECT_COPY | DROPEFFECT_MOVE, 0));
        }
        const auto code = source.waitExit(30000);
        EXPECT_TRUE(code) << "the drag source did not end";
        *exitCode = code.value_or(0xFFFFFFFF);
        const std::string said = source.text();
        // The source is told copy, never move, whatever the server answered.
        if (drop) {
            // The reply offered copy and move together, which is 3, and the source must still
            // report 1. The space after the digit keeps a longer number such as 10 from matching.
            EXPECT_NE(said.find("effect=1 "), std::string::npos) << said;
        }
        return drop;
    }

    const POINT from{200, 200};
    LocalDropTarget* target = nullptr;
};

TEST_F(LocalDragTest, AFileGroupOfStreamsAndStoragesReachesTheServerWhole) {
    const auto& items = local_source::suiteFileGroup();
    Pulled pulled;
    DWORD exitCode = 0;
    const auto drop = dragAndPull(
        L"group", L"", [&](uint64_t key) { pulled = Puller(key).all(UINT64_MAX, nullptr, 0); }, &exitCode);
    ASSERT_TRUE(drop);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(pulled.replies, pulled.requests) << "every request is answered exactly once";
    ASSERT_EQ(pulled.names.size(), items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(std::string(items[i].name.begin(), items[i].name.end()));
        EXPECT_EQ(pulled.names[i], items[i].name);
        // A folder has no stream, so its name is all there is to compare.
        if (items[i].directory) continue;
        if (items[i].asStorage) {
            // The server gets the storage as a compound file, holding the item's bytes.
            ComPtr<ILockBytes> bytes;
            // CreateILockBytesOnHGlobal needs movable memory. The TRUE passed to it hands the
            // memory over to the lock bytes object, which frees it on its last release, so there
            // is no GlobalFree here. The storage is declared after the lock bytes and is therefore
            // released before them.
            HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, pulled.contents[i].size());
            std::memcpy(GlobalLock(memory), pulled.contents[i].data(), pulled.contents[i].size());
            GlobalUnlock(memory);
            ASSERT_EQ(CreateILockBytesOnHGlobal(memory, TRUE, bytes.GetAddressOf()), S_OK);
            ComPtr<IStorage> storage;
            ASSERT_EQ(StgOpenStorageOnILockBytes(bytes.Get(), nullptr, STGM_READ | STGM_SHARE_EXCLUSIVE,
                                                 nullptr, 0, storage.GetAddressOf()),
                      S_OK);
            EXPECT_EQ(local_source::readStorageContents(storage.Get()), items[i].bytes);
        } else {
            EXPECT_EQ(pulled.contents[i], items[i].bytes);
        }
    }
    // The drop point is in the client coordinates of the session window, whichever window took the drop.
    POINT client = target->centre();
    ScreenToClient(engine().sessionWindow(), &client);
    EXPECT_EQ(drop->x, static_cast<uint32_t>(client.x));
    EXPECT_EQ(drop->y, static_cast<uint32_t>(client.y));
}

TEST_F(LocalDragTest, AFileListOfFilesAndFoldersReachesTheServerWholeAndStaysOnDisk) {
    LocalTree tree;
    // Larger than 4 GiB, so that the high half of the size field is in use. It is also above the
    // limit given to the puller, which is why this file is checked by its size and last 4096 bytes
    // while the others are read whole.
    const uint64_t sparseSize = (5ull << 30) + 7;
    tree.folder(L"top");
    tree.file(L"top\\empty.txt", "");
    tree.file(L"top\\one.bin", patternBytes(1, 1));
    tree.folder(L"top\\level one");
    tree.file(L"top\\level one\\64k.bin", patternBytes(2, 65536));
    tree.folder(L"top\\level one\\level two");
    tree.file(L"top\\level one\\level two\\3m7.bin", patternBytes(3, (3u << 20) + 7));
    tree.sparseFile(L"sparse.bin", sparseSize, 4096);
    // Each path is in quotes because the source takes them from its command line and folder names
    // may contain spaces. The leading space separates them from the arguments before them.
    const std::wstring paths = L" \"" + tree.path(L"top") + L"\" \"" + tree.path(L"sparse.bin") + L"\"";
    Pulled pulled;
    std::string tail;
    DWORD exitCode = 0;
    const auto drop = dragAndPull(
        L"list", paths, [&](uint64_t key) { pulled = Puller(key).all(1ull << 32, &tail, 4096); }, &exitCode);
    ASSERT_TRUE(drop);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(pulled.replies, pulled.requests) << "every request is answered exactly once";
    const std::vector<std::wstring> files = {L"top\\empty.txt", L"top\\one.bin", L"top\\level one\\64k.bin",
                                             L"top\\level one\\level two\\3m7.bin"};
    for (const std::wstring& name : files) {
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        // Items are looked up by name because this test makes no claim about the order in which a
        // folder's contents are listed.
        const auto found = std::find(pulled.names.begin(), pulled.names.end(), name);
        ASSERT_NE(found, pulled.names.end());
        const size_t i = static_cast<size_t>(found - pulled.names.begin());
        EXPECT_EQ(pulled.contents[i], readFile(tree.path(name)));
        EXPECT_EQ(pulled.sizes[i], readFile(tree.path(name)).size());
    }
    for (const wchar_t* folder : {L"top", L"top\\level one", L"top\\level one\\level two"}) {
        const auto found = std::find(pulled.names.begin(), pulled.names.end(), folder);
        ASSERT_NE(found, pulled.names.end());
        EXPECT_NE(pulled.attributes[static_cast<size_t>(found - pulled.names.begin())] &
                      FILE_ATTRIBUTE_DIRECTORY,
                  0u);
    }
    const auto sparse = std::find(pulled.names.begin(), pulled.names.end(), L"sparse.bin");
    ASSERT_NE(sparse, pulled.names.end());
    EXPECT_EQ(pulled.sizes[static_cast<size_t>(sparse - pulled.names.begin())], sparseSize);
    EXPECT_EQ(tail, patternBytes(sparseSize - 4096, 4096));
    // The source was told copy: nothing it dragged is gone.
    for (const std::wstring& name : files)
        EXPECT_NE(GetFileAttributesW(tree.path(name).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(GetFileAttributesW(tree.path(L"sparse.bin").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A link inside a dropped folder may lead out of it, back to the folder itself or over a whole disk: the
// server gets it as an empty folder and nothing it leads to. A dropped item that is itself a link is what
// the user chose, and is followed.
TEST_F(LocalDragTest, LinksInsideADroppedFolderAreEmptyFoldersAndADroppedLinkIsFollowed) {
    LocalTree tree;
    tree.folder(L"elsewhere");
    tree.file(L"elsewhere\\secret.txt", patternBytes(7, 100));
    wchar_t windows[MAX_PATH] = {};
    GetWindowsDirectoryW(windows, MAX_PATH);
    const struct {
        const wchar_t* folder;
        std::wstring target;
    } links[] = {{L"out", tree.path(L"elsewhere")}, {L"self", {}}, {L"disk", windows}};
    for (const auto& link : links) {
        const std::wstring dropped = std::wstring(L"with-") + link.folder;
        SCOPED_TRACE(std::string(dropped.begin(), dropped.end()));
        tree.folder(dropped);
        tree.file(dropped + L"\\mine.txt", patternBytes(8, 300));
        const std::wstring name = dropped + L"\\link";
        tree.folderLink(name, link.target.empty() ? tree.path(dropped) : link.target);
        Pulled pulled;
        DWORD exitCode = 0;
        const auto drop = dragAndPull(
            L"list", L" \"" + tree.path(dropped) + L"\"",
            [&](uint64_t key) { pulled = Puller(key).all(UINT64_MAX, nullptr, 0); }, &exitCode);
        ASSERT_TRUE(drop);
        EXPECT_EQ(pulled.replies, pulled.requests);
        // The folder first, then its entries in the file system's order.
        std::vector<std::wstring> names = pulled.names;
        std::sort(names.begin(), names.end());
        const std::vector<std::wstring> expected = {dropped, name, dropped + L"\\mine.txt"};
        EXPECT_EQ(names, expected);
        if (names != expected) continue;
        EXPECT_EQ(pulled.names[0], dropped);
        for (size_t i = 0; i < pulled.names.size(); ++i) {
            if (pulled.names[i] == name) {
                EXPECT_NE(pulled.attributes[i] & FILE_ATTRIBUTE_DIRECTORY, 0u);
                EXPECT_EQ(pulled.sizes[i], 0u);
            } else if (pulled.names[i] != dropped) {
                EXPECT_EQ(pulled.contents[i], patternBytes(8, 300));
            }
        }
    }
    tree.folderLink(L"chosen", tree.path(L"elsewhere"));
    Pulled pulled;
    DWORD exitCode = 0;
    const auto drop = dragAndPull(
        L"list", L" \"" + tree.path(L"chosen") + L"\"",
        [&](uint64_t key) { pulled = Puller(key).all(UINT64_MAX, nullptr, 0); }, &exitCode);
    ASSERT_TRUE(drop);
    ASSERT_EQ(pulled.names, (std::vector<std::wstring>{L"chosen", L"chosen\\secret.txt"}));
    EXPECT_EQ(pulled.contents[1], patternBytes(7, 100));
}

// Which folders the walk descends into: every folder but a link. A cloud file's placeholder or a
// deduplicated folder is a reparse point too, and dropping a synced folder must bring its contents.
TEST(WalkOfADroppedFolder, DescendsIntoEveryFolderButALink) {
    constexpr uint32_t Folder = FILE_ATTRIBUTE_DIRECTORY, Reparse = FILE_ATTRIBUTE_REPARSE_POINT;
    constexpr uint32_t Pinned = 0x80000; // FILE_ATTRIBUTE_PINNED, which these headers lack
    const struct {
        const char* what;
        uint32_t attributes;
        uint32_t tag;
        bool descends;
    } cases[] = {
        {"a plain folder", Folder, 0, true},
        {"a hidden read-only folder", Folder | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY, 0, true},
        {"a plain folder with a stale tag", Folder, IO_REPARSE_TAG_SYMLINK, true},
        {"a file", FILE_ATTRIBUTE_ARCHIVE, 0, false},
        {"a cloud file's placeholder", FILE_ATTRIBUTE_ARCHIVE | Reparse, IO_REPARSE_TAG_CLOUD, false},
        {"a junction or mount point", Folder | Reparse, IO_REPARSE_TAG_MOUNT_POINT, false},
        {"a directory symbolic link", Folder | Reparse, IO_REPARSE_TAG_SYMLINK, false},
        {"another name surrogate (a WSL link)", Folder | Reparse, 0xA000001D, false},
        {"a name surrogate bit alone", Folder | Reparse, 0x20000000, false},
        {"a Unix link under Wine (tag 0)", Folder | Reparse, 0, false},
        {"a cloud placeholder folder", Folder | Reparse, IO_REPARSE_TAG_CLOUD, true},
        {"a cloud placeholder folder of another provider", Folder | Reparse, IO_REPARSE_TAG_CLOUD_1, true},
        {"a cloud placeholder folder, pinned", Folder | Reparse | Pinned, IO_REPARSE_TAG_CLOUD_F, true},
        {"a deduplicated folder", Folder | Reparse, IO_REPARSE_TAG_DEDUP, true},
        {"a compressed (WOF) folder", Folder | Reparse, IO_REPARSE_TAG_WOF, true},
        {"a tag of no known kind", Folder | Reparse, 0x00001234, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(walkDescendsInto(c.attributes, c.tag), c.descends);
    }
}

// A drag that only passes over the session window is not the server's to read: while it hovers, the
// server may look at the descriptor to choose its effect, but no file is opened; once the user dropped,
// the same requests are served, and the streams the server opened outlive the drop. Twice, since the
// drop of one drag opens nothing of the next.
TEST_F(LocalDragTest, TheContentsAreServedOnlyOnceTheUserDroppedAndTheirStreamsOutliveTheDrop) {
    LocalTree tree;
    tree.file(L"letter.txt", patternBytes(9, 5000));
    peer().clearAutoReplies(); // the feedback, and with it the release, waits for the hover's requests
    XfrServer& server = XfrServer::get();
    for (int drag = 0; drag < 2; ++drag) {
        SCOPED_TRACE("drag " + std::to_string(drag));
        // Held, the source keeps its object and streams after DoDragDrop, so that the streams can be read
        // once the drop is over.
        host::DragSource source(L"list", from, target->centre(), L" \"" + tree.path(L"letter.txt") + L"\"",
                                true);
        ASSERT_TRUE(source.started());
        const auto start = peer().waitFor(host::kDragStart, 20s);
        ASSERT_TRUE(start) << source.text();
        const auto record = encodeOpenStreamRequest(OpenStreamRequest{start->object, 0, 0});
        // What the server asks, with each answer's result and the stream it opened (0 for none).
        auto ask = [&](std::vector<HRESULT>* results, std::vector<uint64_t>* streams) {
            XfrServerAnswer answer{};
            EXPECT_EQ(server.getData(start->object, Fgd, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer), 0u);
            results->push_back(answer.hr);
            EXPECT_EQ(server.openStream(record.data(), static_cast<uint8_t>(record.size()), &answer), 0u);
            results->push_back(answer.hr);
            streams->push_back(answer.stream);
            EXPECT_EQ(server.getData(start->object, 0xD003, 0, 0, TYMED_ISTREAM, nullptr, 0, &answer), 0u);
            results->push_back(answer.hr);
            streams->push_back(answer.stream);
        };
        std::vector<HRESULT> hovering;
        std::vector<uint64_t> hoverStreams;
        ask(&hovering, &hoverStreams);
        EXPECT_EQ(hovering, (std::vector<HRESULT>{S_OK, E_FAIL, E_ACCESSDENIED}));
        EXPECT_EQ(hoverStreams, (std::vector<uint64_t>{0, 0}));
        EXPECT_EQ(readerActiveStreams().count(), 0u) << "a file was opened during the hover";

        peer().send(host::encode::sendFeedback(0x7001, DROPEFFECT_COPY));
        const auto drop = peer().waitFor(host::kDropStart, 20s);
        ASSERT_TRUE(drop) << source.text();
        std::vector<HRESULT> dropped;
        std::vector<uint64_t> streams;
        ask(&dropped, &streams);
        EXPECT_EQ(dropped, (std::vector<HRESULT>{S_OK, S_OK, S_OK}));
        peer().send(host::encode::dropStartReply(drop->seq, DROPEFFECT_COPY, 0));
        // DoDragDrop returned in the source, so the drop target's Drop has returned and let its reader go.
        ASSERT_TRUE(source.waitDragReturned(30s)) << source.text();
        XfrServerAnswer gone{};
        EXPECT_EQ(server.getData(start->object, Fgd, 0, -1, TYMED_HGLOBAL, nullptr, 0, &gone), 0u);
        EXPECT_EQ(gone.hr, E_FAIL) << "the reader outlived its drop";
        for (const uint64_t stream : streams) {
            ASSERT_NE(stream, 0u);
            std::vector<char> buffer(8192);
            XfrServerAnswer answer{};
            EXPECT_EQ(server.read(stream, 8192, buffer.data(), 8192, &answer), 0u);
            EXPECT_EQ(std::string(buffer.data(), answer.copied), patternBytes(9, 5000));
            EXPECT_EQ(server.closeStream(stream, &answer), 0u);
        }
        source.letGo();
        EXPECT_TRUE(source.waitExit(30000));
    }
}

TEST_F(LocalDragTest, ADragThatLeavesAgainIsCancelledAndItsKeyIsNoLongerServed) {
    host::DragSource source(L"away", from, target->centre());
    ASSERT_TRUE(source.started());
    const auto start = peer().waitFor(host::kDragStart, 20s);
    ASSERT_TRUE(start) << source.text();
    EXPECT_TRUE(peer().waitFor(host::kDragCancel, 20s)) << source.text();
    EXPECT_TRUE(source.waitExit(30000));
    // Checked after the source has ended, so a drop it might have caused would have to show up
    // within this short wait.
    EXPECT_TRUE(peer().nothingArrives(host::kDropStart, 200ms));
    XfrServerAnswer answer{};
    // The request with the old key still goes through and gets its one reply, but that reply is a
    // failure. A server that asks too late is told so and is not left waiting.
    ASSERT_EQ(XfrServer::get().getData(start->object, Fgd, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer), 0u);
    EXPECT_EQ(answer.replies, 1u);
    EXPECT_EQ(answer.hr, E_FAIL);
}

// A server drag start while a local drag is over the client's drop target would synthesise a release and
// a press under the user's held button: it is refused and traced, and the local drag goes on to its drop.
TEST_F(LocalDragTest, AServerDragStartDuringALocalDragIsRefusedAndTheLocalDragGoesOn) {
    peer().clearAutoReplies(); // the source holds the drag over the target until the server answers
    host::DragSource source(L"group", from, target->centre());
    ASSERT_TRUE(source.started());
    const auto start = peer().waitFor(host::kDragStart, 20s);
    ASSERT_TRUE(start) << source.text();
    TraceSink sink;
    const size_t mark = engine().requests().size();
    peer().send(host::encode::dragStart(0x7101, 0x99, MK_LBUTTON, 1, 2, DROPEFFECT_COPY, {Fgd}));
    EXPECT_TRUE(host::pollUntil([&] { return !sink.find(TraceFileId::DnD, 54).empty(); }, 5s));
    const auto refused = sink.find(TraceFileId::DnD, 54);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].u64(1), 0x99u);
    EXPECT_EQ(refused[0].u32(2), static_cast<uint32_t>(RelayedDragGate::Refusal::LocalDrag));
    for (const auto& setting : engine().settings(mark))
        EXPECT_NE(setting.infoClass, static_cast<uint32_t>(host::kClassIgnoreSimulatedMouse))
            << "synthesised";

    peer().send(host::encode::sendFeedback(0x7103, DROPEFFECT_COPY));
    const auto drop = peer().waitFor(host::kDropStart, 20s);
    ASSERT_TRUE(drop) << source.text();
    EXPECT_EQ(drop->object, start->object);
    peer().send(host::encode::dropStartReply(drop->seq, DROPEFFECT_COPY, 0));
    EXPECT_TRUE(source.waitExit(30000));
    EXPECT_TRUE(peer().nothingArrives(host::kDragComplete, 200ms)) << "the refused drag ran after all";
}

TEST_F(LocalDragTest, WinesFileManagerDragsAFileAndAFolderOntoTheDropTarget) {
    LocalTree tree;
    tree.file(L"report.txt", patternBytes(5, 70000));
    tree.folder(L"photos");
    tree.file(L"photos\\b.txt", "b");
    tree.folder(L"photos\\2026");
    tree.file(L"photos\\2026\\a.jpg", patternBytes(6, (3u << 20) + 7));
    host::ExplorerFolder manager(tree.root(), L"report.txt");
    ASSERT_TRUE(manager.ready()) << "the file manager showed no folder view";
    struct Drag {
        const wchar_t* item;
        std::vector<std::wstring> files;
    };
    const Drag drags[] = {{L"report.txt", {L"report.txt"}},
                          {L"photos", {L"photos\\b.txt", L"photos\\2026\\a.jpg"}}};
    for (const Drag& drag : drags) {
        SCOPED_TRACE(std::string(drag.item, drag.item + wcslen(drag.item)));
        const auto label = manager.itemPoint(drag.item);
        ASSERT_TRUE(label) << "the view does not list the item";
        peer().clearReceived();
        const int feedbacks = target->feedbacks();
        // Let go once the server's copy reached the drop target, and a DragOver there came after it: OLE
        // drops only on a target whose last DragOver answered an effect.
        const std::string notDropped = host::dragItemOnto(
            *label, target->centre(), engine().sessionDropTarget(),
            [&]() -> std::string {
                if (!peer().waitFor(host::kDragStart, 10s)) return "no DragStart";
                if (!target->waitForFeedback(feedbacks, 10s)) return "no feedback";
                return {};
            },
            20s);
        ASSERT_EQ(notDropped, "");
        const auto drop = peer().waitFor(host::kDropStart, 10s);
        ASSERT_TRUE(drop) << "the file manager's drop did not reach the server";
        const Pulled pulled = Puller(drop->object).all(UINT64_MAX, nullptr, 0);
        peer().send(host::encode::dropStartReply(drop->seq, DROPEFFECT_COPY | DROPEFFECT_MOVE, 0));
        EXPECT_EQ(pulled.replies, pulled.requests);
        ASSERT_FALSE(pulled.names.empty());
        EXPECT_EQ(pulled.names[0], drag.item);
        for (const std::wstring& name : drag.files) {
            const auto found = std::find(pulled.names.begin(), pulled.names.end(), name);
            ASSERT_NE(found, pulled.names.end()) << std::string(name.begin(), name.end());
            EXPECT_EQ(pulled.contents[static_cast<size_t>(found - pulled.names.begin())],
                      readFile(tree.path(name)));
            EXPECT_NE(GetFileAttributesW(tree.path(name).c_str()), INVALID_FILE_ATTRIBUTES)
                << "the file was moved";
        }
        EXPECT_TRUE(peer().nothingArrives(host::kDragCancel, 200ms));
    }
}

TEST_F(LocalDragTest, AFileOfFiveGibReachesTheServerWholeAndByteIdentical) {
    if (!longRuns()) GTEST_SKIP() << "a long run: set VDTOW_LONG_RUNS=1";
    constexpr uint64_t kFiveGib = (5ull << 30) + 4097; // both size fields in use, no whole chunk at the end
    auto expected = std::async(std::launch::async, [] { return host::sha256OfGenerated(0, kFiveGib); });
    Hashed hashed;
    double seconds = 0;
    DWORD exitCode = 0;
    const auto drop = dragAndPull(
        L"generated", L" " + std::to_wstring(kFiveGib),
        [&](uint64_t key) {
            const auto start = std::chrono::steady_clock::now();
            hashed = pullHashed(key, 0, 4u << 20, kFiveGib);
            seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        },
        &exitCode);
    ASSERT_TRUE(drop);
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(hashed.replies, hashed.requests) << "every request is answered exactly once";
    EXPECT_EQ(hashed.lastRead, S_FALSE) << "the end of the file, as the source's stream reports it";
    EXPECT_EQ(hashed.bytes, kFiveGib);
    EXPECT_EQ(hashed.sha256, expected.get());
    std::printf("large-file: local to remote, %llu bytes in %.1f s, %.1f MiB/s\n",
                static_cast<unsigned long long>(hashed.bytes), seconds, hashed.bytes / seconds / 1048576.0);
}

// The session goes while a real drop waits for the server, which has begun to pull: the local source's
// DoDragDrop ends at once with no effect, nothing of the drag stays, and a new session takes drags again.
TEST_F(LocalDragTest, TheSessionGoingDuringARealDropEndsItWithNoEffect) {
    for (const bool close : {true, false}) {
        for (int repetition = 0; repetition < 5; ++repetition) {
            SCOPED_TRACE(std::string(close ? "close " : "disconnect ") + std::to_string(repetition));
            host::DragSource source(L"group", from, target->centre());
            ASSERT_TRUE(source.started());
            const auto drop = peer().waitFor(host::kDropStart, 20s);
            ASSERT_TRUE(drop) << source.text();
            XfrServerAnswer answer{};
            // Makes sure the server has begun to pull, so that the session goes while data of this
            // drag is in use and not just while a drop is waiting.
            ASSERT_EQ(XfrServer::get().getData(drop->object, Fgd, 0, -1, TYMED_HGLOBAL, nullptr, 0, &answer),
                      0u);
            EXPECT_EQ(answer.hr, S_OK);
            if (close) {
                session().close();
            } else {
                EXPECT_EQ(session().host().disconnect(), host::kStatusSuccess);
            }
            // Much shorter than the 30 seconds given to a normal drag, because the source has to
            // be let go by the end of the session and not by a timeout of its own.
            const auto code = source.waitExit(5000);
            ASSERT_TRUE(code) << "the local source still waits";
            EXPECT_EQ(*code, 0u) << "DoDragDrop ended with a drop";
            const std::string said = source.text();
            EXPECT_NE(said.find("effect=0 "), std::string::npos) << said;
            // Taken after the source has ended and before the session is reopened, so the counts
            // show what the broken drag left behind and nothing of the next round.
            const ClientCensus census = takeClientCensus();
            EXPECT_EQ(census.readers, 0u);
            EXPECT_EQ(census.readerStreams, 0u);
            // The engine opens the channel again for the next session.
            session().close();
            session().ensureOpen();
            engine().clearRequests();
            ASSERT_NO_FATAL_FAILURE(session().handshake());
            ConfigClient::GetInstance()->configureDnd();
            ConfigClient::GetInstance()->setSupportedFormats({15, 0xD002, 0xD003});
            peer().clearReceived();
        }
    }
}

} // namespace
} // namespace client_tests
