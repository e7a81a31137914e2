// Drags in both directions through the real module, with the server peer, the VDXFR.dll double and real
// local programs, in both of the host's threading modes (channel data delivered on the network thread,
// and on the UI thread that owns the session window). Each scenario starts a client of its own, so each
// runs in a child process.
#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <string>
#include <thread>

#include "doubles/vdxfr/XfrDoubleClient.h"
#include "host/DesktopInput.h"
#include "host/DropSink.h"
#include "host/ExplorerFolder.h"
#include "host/MouseMoveWindow.h"
#include "host/PollUntil.h"
#include "host/RelayedDrag.h"
#include "host/ServerPull.h"
#include "host/Sha256.h"
#include "integration/ClientWindows.h"
#include "integration/ExitWatch.h"
#include "integration/ExportSteps.h"
#include "integration/Isolated.h"
#include "integration/Session.h"
#include "support/ImportHooks.h"

namespace integration {
namespace {

class Drags : public ::testing::TestWithParam<const char*> {};

TEST_P(Drags, PassInTheirOwnProcess) {
    EXPECT_EQ(runIsolated(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Drags,
                         ::testing::Values("RemoteDragToALocalApplication",
                                           "RemoteDragToALocalApplicationOnUiThread",
                                           "RemoteNamesThatWindowsRewritesReachNoApplication",
                                           "LocalDragIntoTheSession", "LocalDragIntoTheSessionOnUiThread",
                                           "DragStartDuringADropIsRefused",
                                           "ARelayedDragThatDoesNotStartLeavesTheDesktopAndEndsOnTheServer"),
                         [](const auto& info) { return std::string(info.param); });

constexpr uint64_t kRemoteObject = 0x0000'00C0'FFEE'0001ull;
constexpr uint32_t kDropped = 0x00040100; // DRAGDROP_S_DROP

host::HostOptions options(bool onUiThread) {
    host::HostOptions o;
    o.engine.visibleWindow = true;
    o.engine.deliverOnUiThread = onUiThread;
    return o;
}

// A session with the client started: the session window shown at a known place and registered.
struct StartedSession {
    explicit StartedSession(bool onUiThread) : h(options(onUiThread)), peer(h.engine()) {}
    void start() {
        // The client shows its source-proxy window where the cursor is when it starts, until its first
        // drag: out of the way of the session window, where an earlier drag may have left the cursor.
        ASSERT_TRUE(host::cursorTo({5, 1000}, 5s));
        ASSERT_EQ(h.load(), 0);
        ASSERT_EQ(h.open(), host::kStatusSuccess);
        ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
        proxy = waitForSourceProxyWindow(5s);
        ASSERT_NE(proxy, nullptr);
        SetWindowPos(session(), HWND_TOP, 620, 100, 400, 300, SWP_SHOWWINDOW);
        ASSERT_TRUE(waitForDropTarget(session(), true, 5s));
        // The server agrees on the formats, so that local drags qualify.
        peer.send(host::encode::registerFormat(peer.nextSeq(), {0xD002, 0xD003, 15}));
        ASSERT_TRUE(peer.waitFor(host::kRegisterFormatReply, 5s));
    }
    HWND session() { return h.engine().sessionWindow(); }
    POINT sessionCentre() {
        RECT r{};
        GetWindowRect(session(), &r);
        return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    }
    std::vector<host::EngineSetting> settingsOf(uint32_t infoClass, size_t from) {
        std::vector<host::EngineSetting> some;
        for (const auto& s : h.engine().settings(from))
            if (s.infoClass == infoClass) some.push_back(s);
        return some;
    }

    host::EngineHost h;
    host::ServerPeer peer;
    HWND proxy = nullptr;
};

// The server drags the files that the VDXFR.dll double holds out of the session and the user lets go of
// them over the sink. Returns the server's DragComplete, checked to report a drop.
std::optional<host::PeerMessage> dragOutOfTheSession(StartedSession& s, host::DropSink& sink) {
    std::atomic<uint32_t> serverSeq{5000};
    s.peer.setAutoReply(host::kPotentialDrag, [&](const host::PeerMessage&) -> std::optional<host::Bytes> {
        return host::encode::dragStart(serverSeq += 2, kRemoteObject, MK_LBUTTON, 10, 20, DROPEFFECT_COPY,
                                       {0xD002, 0xD003});
    });
    const size_t mark = s.h.engine().requests().size();
    // The drag starts where the cursor is: on the session window, as a drag leaving the session would. The
    // engine reports that the mouse left the session window; the client offers the server a drag, and the
    // user carries the drag onto the local application and lets go.
    host::RelayedDragScript drag;
    drag.proxy = s.proxy;
    drag.start = s.sessionCentre();
    drag.startDrag = [&] { EXPECT_EQ(s.h.mouseLeave(s.session()), host::kStatusSuccess); };
    drag.whileDragging = [&] { EXPECT_TRUE(IsWindowVisible(s.proxy)); };
    drag.to = sink.centre();
    drag.target = &sink;
    const std::string failed = host::carryRelayedDrag(s.h.engine(), drag);
    std::optional<host::PeerMessage> complete;
    if (!s.peer.waitFor(host::kPotentialDrag, 0ms)) {
        ADD_FAILURE() << "no PotentialDrag";
    } else if (!failed.empty()) {
        ADD_FAILURE() << failed << "; " << sink.describe();
        integration::endRelayedDrag(s.h.engine(), s.peer, mark);
    } else {
        const auto ignore = s.settingsOf(host::kClassIgnoreSimulatedMouse, mark);
        EXPECT_EQ(ignore.size(), 2u);
        if (ignore.size() == 2) {
            EXPECT_EQ(ignore[0].value, 1u);
            EXPECT_EQ(ignore[1].value, 0u);
            EXPECT_EQ(ignore[0].threadId, GetWindowThreadProcessId(s.proxy, nullptr))
                << "on the source-proxy thread";
        }
        complete = s.peer.waitFor(host::kDragComplete, 30s);
        if (!complete) ADD_FAILURE() << "no DragComplete; " << sink.describe();
    }
    s.peer.clearAutoReplies();
    if (complete) {
        EXPECT_EQ(complete->object, kRemoteObject);
        EXPECT_EQ(complete->result, kDropped);
    }
    return complete;
}

// The server drags two remote files out of the session onto a local application.
void remoteDragToALocalApplication(bool onUiThread, bool thenFreeLibrary = false) {
    StartedSession s(onUiThread);
    ASSERT_NO_FATAL_FAILURE(s.start());
    // The process then exits as a host does, with the client started and a drag done.
    watchClientAtExit(s.h.module());
    XfrDouble& xfr = XfrDouble::get();
    xfr.reset();
    const std::vector<std::pair<std::wstring, uint64_t>> files = {{L"alpha.txt", 3000},
                                                                  {L"beta.bin", 300000}};
    xfr.setFiles(
        {{files[0].first.c_str(), files[0].second, FD_FILESIZE | FD_ATTRIBUTES, FILE_ATTRIBUTE_NORMAL},
         {files[1].first.c_str(), files[1].second, FD_FILESIZE | FD_ATTRIBUTES, FILE_ATTRIBUTE_NORMAL}});
    host::DropSink sink(onUiThread ? L"relay-ui" : L"relay", 200, 500);
    ASSERT_TRUE(sink.waitReady(10s)) << "the drop sink did not start";
    const auto complete = dragOutOfTheSession(s, sink);
    ASSERT_TRUE(complete);
    EXPECT_EQ(complete->effect, static_cast<uint32_t>(DROPEFFECT_COPY));
    EXPECT_EQ(sink.waitExit(30s), 0) << sink.describe();
    const auto feedback = s.peer.waitFor(host::kSendFeedback, 0ms);
    ASSERT_TRUE(feedback) << "the server never heard the drag's effect";
    for (size_t i = 0; i < files.size(); ++i) {
        const std::wstring path = sink.folder() + L"\\" + files[i].first;
        EXPECT_EQ(host::sha256OfFile(path),
                  host::sha256OfGenerated(static_cast<uint32_t>(i), files[i].second))
            << std::string(path.begin(), path.end()) << "\n"
            << sink.describe();
    }
    EXPECT_FALSE(IsWindowVisible(s.proxy)) << "hidden after the drag";
    host::removeTree(sink.folder());
    if (!thenFreeLibrary) return;

    // The engine lets the module go after a session in which a drag ran; the host lives on, and what
    // OLE and the source-proxy thread hold in the module is still there.
    const HMODULE loaded = s.h.module();
    EXPECT_EQ(s.h.close(), host::kStatusSuccess);
    EXPECT_EQ(s.h.unload(), host::kStatusSuccess);
    EXPECT_TRUE(s.h.freeLibrary());
    EXPECT_EQ(GetModuleHandleW(L"vdtow.dll"), loaded) << "pinned once the client started";
    DWORD_PTR answer = 1;
    EXPECT_NE(SendMessageTimeoutW(s.proxy, WM_NULL, 0, 0, SMTO_BLOCK, 5000, &answer), 0);
    EXPECT_TRUE(isDropTarget(s.session()));
}

TEST(DISABLED_Isolated, RemoteDragToALocalApplication) {
    ISOLATED_ONLY();
    remoteDragToALocalApplication(false, true);
}

TEST(DISABLED_Isolated, RemoteDragToALocalApplicationOnUiThread) {
    ISOLATED_ONLY();
    remoteDragToALocalApplication(true);
}

// A server's descriptor whose names Windows would rewrite on their way to the disk never reaches the
// local application: the sink, which joins names as PathCombineW does, is refused the descriptor, and no
// remote file is opened.
TEST(DISABLED_Isolated, RemoteNamesThatWindowsRewritesReachNoApplication) {
    ISOLATED_ONLY();
    StartedSession s(false);
    ASSERT_NO_FATAL_FAILURE(s.start());
    // One of each kind: climbing through the shell's join, stripped to another name, opening a device.
    for (const wchar_t* name : {L"...\\escaped.txt", L"twice.txt.", L"twice.txt ", L"nul.txt", L"Com1.log"}) {
        SCOPED_TRACE(std::string(name, name + wcslen(name)));
        XfrDouble& xfr = XfrDouble::get();
        xfr.reset();
        xfr.setFiles({{L"fine.txt", 10, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL},
                      {name, 10, FD_FILESIZE, FILE_ATTRIBUTE_NORMAL}});
        host::DropSinkOptions join;
        join.joinOnly = true;
        host::DropSink sink(L"rewritten", 200, 500, join);
        ASSERT_TRUE(sink.waitReady(10s)) << "the drop sink did not start";
        ASSERT_TRUE(dragOutOfTheSession(s, sink));
        EXPECT_EQ(sink.waitExit(30s), 0) << sink.describe();
        const std::string report = sink.report();
        EXPECT_NE(report.find("descriptor error 80004005"), std::string::npos) << report;
        EXPECT_EQ(report.find("joined"), std::string::npos) << report;
        EXPECT_TRUE(xfr.callsOf(XfrCallOpenStream).empty());
        EXPECT_EQ(xfr.outstandingBuffers(), 0u);
        host::removeTree(sink.folder());
    }
}

// A local folder with a file and a subfolder of two files.
struct LocalTree {
    std::wstring root = L"C:\\vdtow-local-" + std::to_wstring(GetCurrentProcessId());
    LocalTree() {
        host::removeTree(root);
        CreateDirectoryW(root.c_str(), nullptr);
        CreateDirectoryW((root + L"\\pictures").c_str(), nullptr);
        write(L"notes.txt", std::string(5000, 'n'));
        write(L"pictures\\one.raw", std::string(70000, '1'));
        write(L"pictures\\two.raw", std::string(123, '2'));
    }
    ~LocalTree() { host::removeTree(root); }
    void write(const std::wstring& name, const std::string& bytes) {
        HANDLE file =
            CreateFileW((root + L"\\" + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        DWORD written = 0;
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(file);
    }
    std::string sha(const std::wstring& name) { return host::sha256OfFile(root + L"\\" + name); }
};

// The server's answer to a drop: pull everything through the driver, then reply with copy.
struct PullingServer {
    explicit PullingServer(StartedSession& s) : s(s) {
        s.peer.setAutoReply(host::kDragStart, [this](const host::PeerMessage&) -> std::optional<host::Bytes> {
            return host::encode::sendFeedback(seq += 2, DROPEFFECT_COPY);
        });
        s.peer.setAutoReply(
            host::kDropStart, [this](const host::PeerMessage& m) -> std::optional<host::Bytes> {
                // The drop's wait serves the reads; the reply follows them, from the server's own thread.
                puller = std::thread([this, m] {
                    pulled = host::pullDroppedObject(this->s.h.module(), m.object);
                    this->s.peer.send(host::encode::dropStartReply(m.seq, DROPEFFECT_COPY, 0));
                });
                return std::nullopt;
            });
    }
    ~PullingServer() {
        if (puller.joinable()) puller.join(); // ends once every callback has answered
        s.peer.clearAutoReplies();
    }
    void finish() {
        if (puller.joinable()) puller.join();
    }
    StartedSession& s;
    std::atomic<uint32_t> seq{7000};
    std::thread puller;
    host::PullResult pulled;
};

// The server has heard of a local drag over the session and its feedback has reached the client, so that
// the client's drop target answers the drag loop with it.
std::string serverAnswered(StartedSession& s, std::optional<host::PeerMessage>& start) {
    start = s.peer.waitFor(host::kDragStart, 10s);
    if (!start) return "no DragStart";
    if (!s.h.engine().waitIdle(5s)) return "the server's feedback was not delivered";
    return {};
}

// Wine's file manager drags one item onto a window of the session; the server pulls it.
// `moves` are the mouse moves that the client's drop target posts to the window of the drop.
void dragFromFileManager(StartedSession& s, LocalTree& tree, const std::wstring& item, HWND target,
                         host::DropTargetView& moves,
                         const std::vector<std::pair<std::wstring, std::wstring>>& expected) {
    SCOPED_TRACE(std::string(item.begin(), item.end()));
    host::ExplorerFolder folder(tree.root, item);
    ASSERT_TRUE(folder.ready()) << "no folder view";
    const auto from = folder.itemPoint(item);
    ASSERT_TRUE(from);
    RECT r{};
    GetWindowRect(target, &r);
    const POINT to{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    PullingServer server(s);
    s.peer.clearReceived();
    const size_t mark = s.h.engine().requests().size();
    std::optional<host::PeerMessage> start;
    const std::string notDropped = host::dragItemOnto(
        *from, to, moves, [&]() -> std::string { return serverAnswered(s, start); }, 20s);
    ASSERT_TRUE(start) << "no DragStart";
    EXPECT_EQ(notDropped, "");
    EXPECT_EQ(start->effect, static_cast<uint32_t>(DROPEFFECT_COPY));
    EXPECT_FALSE(start->formats.empty());
    const auto drop = s.peer.waitFor(host::kDropStart, 10s);
    ASSERT_TRUE(drop) << "no DropStart; the module sent: " << [&] {
        RECT e{}, t{};
        GetWindowRect(folder.window(), &e);
        GetWindowRect(target, &t);
        std::string names = "explorer " + std::to_string(e.left) + "," + std::to_string(e.top) + "," +
                            std::to_string(e.right) + "," + std::to_string(e.bottom) + " target " +
                            std::to_string(t.left) + "," + std::to_string(t.top) + "," +
                            std::to_string(t.right) + "," + std::to_string(t.bottom) + " from " +
                            std::to_string(from->x) + "," + std::to_string(from->y) + ": ";
        for (const auto& m : s.peer.received())
            names += std::string(host::commandName(m.id)) + " ";
        for (const auto& t : s.settingsOf(host::kClassTrackMousePosition, mark))
            names += " track=" + std::to_string(t.value);
        return names;
    }();
    EXPECT_EQ(drop->object, start->object);
    POINT client = to;
    ScreenToClient(s.session(), &client);
    EXPECT_NEAR(static_cast<int32_t>(drop->x), client.x, 2) << "in the session window's client coordinates";
    EXPECT_NEAR(static_cast<int32_t>(drop->y), client.y, 2);
    server.finish();
    ASSERT_TRUE(server.pulled.error.empty()) << server.pulled.error;
    std::vector<std::pair<std::wstring, std::wstring>> got;
    for (const auto& i : server.pulled.items)
        got.emplace_back(i.name, i.directory ? L"dir" : std::wstring(i.sha256.begin(), i.sha256.end()));
    std::sort(got.begin(), got.end()); // a folder's files come in the file system's order
    auto sorted = expected;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(got, sorted);
    const auto track = s.settingsOf(host::kClassTrackMousePosition, mark);
    ASSERT_GE(track.size(), 2u);
    EXPECT_EQ(track.front().value, 1u) << "tracking on at the drag's entry";
    EXPECT_EQ(track.back().value, 0u) << "and off at the drop";
}

std::wstring wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

void localDragIntoTheSession(bool onUiThread) {
    StartedSession s(onUiThread);
    ASSERT_NO_FATAL_FAILURE(s.start());
    watchClientAtExit(s.h.module());
    LocalTree tree;
    host::DropTargetView& session = s.h.engine().sessionDropTarget();
    ASSERT_NO_FATAL_FAILURE(dragFromFileManager(s, tree, L"notes.txt", s.session(), session,
                                                {{L"notes.txt", wide(tree.sha(L"notes.txt"))}}));
    ASSERT_NO_FATAL_FAILURE(
        dragFromFileManager(s, tree, L"pictures", s.session(), session,
                            {{L"pictures", L"dir"},
                             {L"pictures\\one.raw", wide(tree.sha(L"pictures\\one.raw"))},
                             {L"pictures\\two.raw", wide(tree.sha(L"pictures\\two.raw"))}}));

    // A seamless window reported by another module becomes a drop target on the source-proxy thread.
    const host::DndModule api(s.h);
    host::MouseMoveWindow editor(RECT{620, 500, 920, 700});
    const HWND seamless = editor.window();
    ASSERT_NE(seamless, nullptr);
    EXPECT_EQ(api.dispatchSeamlessWindowCreatedEvent(L"remote editor", seamless), 1);
    ASSERT_TRUE(waitForDropTarget(seamless, true, 5s));
    ASSERT_NO_FATAL_FAILURE(dragFromFileManager(s, tree, L"notes.txt", seamless, editor.mouseMoves(),
                                                {{L"notes.txt", wide(tree.sha(L"notes.txt"))}}));

    // Destroyed, it is a target no more; a mouse leave of a window that is no target sends nothing.
    api.dispatchSeamlessWindowDestroyedEvent(seamless);
    EXPECT_TRUE(waitForDropTarget(seamless, false, 5s));
    s.peer.clearReceived();
    EXPECT_EQ(s.h.mouseLeave(seamless), host::kStatusSuccess);
    EXPECT_TRUE(s.peer.nothingArrives(host::kPotentialDrag, 500ms));
}

TEST(DISABLED_Isolated, LocalDragIntoTheSession) {
    ISOLATED_ONLY();
    localDragIntoTheSession(false);
}

TEST(DISABLED_Isolated, LocalDragIntoTheSessionOnUiThread) {
    ISOLATED_ONLY();
    localDragIntoTheSession(true);
}

// While a drop waits for the server, the source-proxy thread waits with it: a DragStart that arrives then
// is refused at once, the delivering thread is not held, and the drop completes.
TEST(DISABLED_Isolated, DragStartDuringADropIsRefused) {
    ISOLATED_ONLY();
    StartedSession s(false);
    ASSERT_NO_FATAL_FAILURE(s.start());
    LocalTree tree;
    host::ExplorerFolder folder(tree.root, L"notes.txt");
    ASSERT_TRUE(folder.ready());
    const auto from = folder.itemPoint(L"notes.txt");
    ASSERT_TRUE(from);
    std::atomic<uint32_t> seq{9000};
    std::promise<host::PeerMessage> dropped;
    s.peer.setAutoReply(host::kDragStart, [&](const host::PeerMessage&) -> std::optional<host::Bytes> {
        return host::encode::sendFeedback(seq += 2, DROPEFFECT_COPY);
    });
    s.peer.setAutoReply(host::kDropStart, [&](const host::PeerMessage& m) -> std::optional<host::Bytes> {
        dropped.set_value(m);
        return std::nullopt;
    });
    std::optional<host::PeerMessage> start;
    EXPECT_EQ(host::dragItemOnto(
                  *from, s.sessionCentre(), s.h.engine().sessionDropTarget(),
                  [&]() -> std::string { return serverAnswered(s, start); }, 20s),
              "");
    auto drop = dropped.get_future();
    ASSERT_EQ(drop.wait_for(10s), std::future_status::ready) << "no DropStart";
    // The server starts a drag of its own now; its delivery must return although the drop still waits.
    const size_t mark = s.h.engine().requests().size();
    s.peer.send(host::encode::dragStart(seq += 2, kRemoteObject, MK_LBUTTON, 1, 2, 1, {0xD002}));
    EXPECT_TRUE(s.h.engine().waitIdle(5s)) << "the delivering thread waits on the source-proxy thread";
    EXPECT_TRUE(s.settingsOf(host::kClassIgnoreSimulatedMouse, mark).empty()) << "a press was synthesised";
    s.peer.send(host::encode::dropStartReply(drop.get().seq, DROPEFFECT_COPY, 0));
    EXPECT_TRUE(s.h.engine().waitIdle(5s));
    EXPECT_TRUE(s.peer.nothingArrives(host::kDragComplete, 1s)) << "the refused drag start ran after all";
}

// The module's own calls that a relayed drag makes before its local drag runs, each replaceable.
struct DragStartImports {
    explicit DragStartImports(HMODULE module)
        : clip(module), input(module), placement(module), metrics(module), dragDrop(module) {}
    bool active() const {
        return clip.active() && input.active() && placement.active() && metrics.active() && dragDrop.active();
    }
    ClipCursorHook clip;
    SendInputHook input;
    SetWindowPosHook placement;
    SystemMetricsHook metrics;
    DoDragDropHook dragDrop;
};

struct UnstartedDrag {
    const char* name;
    uint64_t object;
    void (*arrange)(DragStartImports&);
    int inputs; // records the module gave to SendInput
    uint32_t result;
    std::chrono::milliseconds within;
};

// A drag start that the client accepts but whose local drag never runs, or ends without a drop: the
// cursor is confined to the source-proxy window for the press, then released by the module itself (seen
// through its ClipCursor import, since Wine may drop a confinement on its own), the window is hidden, and
// the server hears its drag's end with no effect.
TEST(DISABLED_Isolated, ARelayedDragThatDoesNotStartLeavesTheDesktopAndEndsOnTheServer) {
    ISOLATED_ONLY();
    StartedSession s(false);
    ASSERT_NO_FATAL_FAILURE(s.start());
    const UnstartedDrag cases[] = {
        {"the drag start names no object", 0, [](DragStartImports&) {}, 3, 0x80004005u, 5s},
        {"the window cannot be placed", kRemoteObject,
         [](DragStartImports& i) { i.placement.setFailingMoves(true); }, 0, 0x80004005u, 5s},
        {"the desktop's size cannot be read", kRemoteObject,
         [](DragStartImports& i) { i.metrics.zero(SM_CXVIRTUALSCREEN); }, 0, 0x80004005u, 5s},
        // Given up when the pending drag expires.
        {"the press is lost on its way", kRemoteObject,
         [](DragStartImports& i) { i.input.setSwallowing(true); }, 3, 0x80004005u, 10s},
        // Last: a drag that ran is hidden and let go of after the server has heard its end.
        {"DoDragDrop cancels and leaves the effect as passed", kRemoteObject,
         [](DragStartImports& i) { i.dragDrop.setCancelling(true); }, 3, 0x00040101u, 5s},
    };
    const DWORD proxyThread = GetWindowThreadProcessId(s.proxy, nullptr);
    std::atomic<uint32_t> seq{11000};
    for (const UnstartedDrag& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(host::cursorTo(s.sessionCentre(), 5s));
        DragStartImports imports(s.h.module());
        ASSERT_TRUE(imports.active());
        c.arrange(imports);
        s.peer.clearReceived();
        s.peer.send(host::encode::dragStart(seq += 2, c.object, MK_LBUTTON, 1, 2, 1, {0xD002}));
        const auto complete = s.peer.waitFor(host::kDragComplete, c.within);
        host::mouseButton(false); // a synthesised press leaves the button down
        EXPECT_EQ(imports.input.calls(), c.inputs);
        ASSERT_TRUE(complete) << "the server never heard that its drag ended";
        EXPECT_EQ(complete->object, c.object);
        EXPECT_EQ(complete->effect, static_cast<uint32_t>(DROPEFFECT_NONE));
        EXPECT_EQ(complete->result, c.result);
        EXPECT_TRUE(host::pollUntil([&] { return !IsWindowVisible(s.proxy); }, 5s)) << "left shown";
        const auto clips = imports.clip.callsOn(proxyThread);
        ASSERT_GE(clips.size(), 2u);
        EXPECT_TRUE(clips.front().confines);
        EXPECT_EQ(clips.front().rect.right - clips.front().rect.left, 100);
        EXPECT_EQ(clips.front().rect.bottom - clips.front().rect.top, 100);
        EXPECT_FALSE(clips.back().confines) << "the cursor stays caught in the window";
    }
}

} // namespace
} // namespace integration
