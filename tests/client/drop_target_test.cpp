// The drop target's state machine against the server peer: what a local drag over the session reports,
// what the local source is told, and what stays behind.
#include <gtest/gtest.h>

#include <windows.h>

#include <ole2.h>

#include <algorithm>
#include <vector>

#include "client/ClientDoubles.h"
#include "client/ClientSession.h"
#include "client/ConfigClient.h"
#include "client/DropTargetProxy.h"
#include "client/LocalTree.h"
#include "client/RelayedDragGate.h"
#include "doubles/local/LocalDataObject.h"
#include "host/DesktopInput.h"
#include "support/ImportHooks.h"
#include "support/ImportPatch.h"

namespace client_tests {
namespace {

// Plays the part of OLE by calling DragEnter, DragOver, DragLeave and Drop directly on a
// DropTargetProxy, then compares the effect handed back, the messages the peer received and the
// tracking setting given to the engine. The fixture agrees the formats on the session first and
// supplies a proxy without a window and a data object with one file. The address of the reader
// that an enter creates is the object id in the messages, so it ties a local drag to what the
// server sees. An enter has to come first, and a leave or drop ends the drag and removes its
// reader. The window tests at the end build proxies on real windows of their own.
constexpr DWORD AllEffects = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

class DropTargetTest : public ClientSessionTest {
protected:
    // A fatal assertion returns only from the function it stands in, so a failed base SetUp has to
    // be asked about here; otherwise the rest would run on a session that was not set up.
    void SetUp() override {
        ClientSessionTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(agreeOnEveryFormat());
        ASSERT_TRUE(ConfigClient::GetInstance()->isDndSupported());
        target = makeComObject<DropTargetProxy>(nullptr);
        tree.file(L"f.txt", "f");
        files = local_source::fileListObject({tree.path(L"f.txt")});
        // Discards what the peer got while the formats were agreed, so that the waits in the tests
        // concern only their own drag.
        peer().clearReceived();
    }

    uint64_t keyOf(IDataObject* object) {
        const auto reader = target->queryDataObjectReaderForDataObject(object);
        return reader ? reader->key() : 0;
    }
    // The value of the last mouse-tracking setting the engine was given.
    int lastTracking() {
        int value = -1;
        for (const host::EngineRequest& r : engine().requests()) {
            if (r.isSet && r.infoClass == 115 && r.block.size() >= 4) value = r.block[0];
        }
        return value;
    }

    // Members are destroyed in reverse order: the data object and the target go first, and the
    // folder holding the file goes last.
    LocalTree tree;
    ComPtr<DropTargetProxy> target;
    ComPtr<IDataObject> files;
};

TEST_F(DropTargetTest, AQualifyingDragIsStartedAnsweredWithTheServersCopyAndCancelledOnLeave) {
    DWORD effect = AllEffects;
    ASSERT_EQ(target->DragEnter(files.Get(), MK_LBUTTON, POINTL{10, 20}, &effect), S_OK);
    // The source offers all three effects, yet the enter answers none; the feedback set further
    // down reaches the source through DragOver.
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    const uint64_t key = keyOf(files.Get());
    ASSERT_NE(key, 0u);
    const auto start = peer().waitFor(host::kDragStart, 5s);
    ASSERT_TRUE(start);
    EXPECT_EQ(start->object, key);
    // The server is offered copy alone, although the source also allowed move and link.
    EXPECT_EQ(start->effect, static_cast<uint32_t>(DROPEFFECT_COPY));
    // Comparing vectors also checks the order of the format ids.
    EXPECT_EQ(start->formats, (std::vector<uint32_t>{0xD002, 0xD003}));
    EXPECT_EQ(lastTracking(), 1);

    // The told effect is the feedback reduced to its copy bit. Copy with move is 1 | 2 = 3, and 3
    // & 1 leaves 1, copy; move alone is 2, and 2 & 1 leaves 0, none. The offered column varies
    // only to show that it has no influence.
    struct Case {
        DWORD feedback;
        DWORD offered;
        DWORD told;
    };
    // Never more than copy, so that the source never deletes what it handed over; otherwise the server's
    // feedback, whatever OLE passed in.
    const Case cases[] = {{DROPEFFECT_COPY, AllEffects, DROPEFFECT_COPY},
                          {DROPEFFECT_COPY | DROPEFFECT_MOVE, AllEffects, DROPEFFECT_COPY},
                          {DROPEFFECT_MOVE, AllEffects, DROPEFFECT_NONE},
                          {DROPEFFECT_COPY, DROPEFFECT_MOVE, DROPEFFECT_COPY},
                          {DROPEFFECT_COPY, DROPEFFECT_NONE, DROPEFFECT_COPY},
                          {DROPEFFECT_NONE, AllEffects, DROPEFFECT_NONE}};
    for (const Case& c : cases) {
        target->setCurrentEffect(c.feedback);
        // DragOver overwrites its effect argument, so each case starts from a fresh copy of the
        // offer.
        DWORD over = c.offered;
        EXPECT_EQ(target->DragOver(MK_LBUTTON, POINTL{11, 21}, &over), S_OK);
        EXPECT_EQ(over, c.told) << "feedback " << c.feedback << ", offered " << c.offered;
    }

    EXPECT_EQ(target->DragLeave(), S_OK);
    EXPECT_TRUE(peer().waitFor(host::kDragCancel, 5s));
    EXPECT_FALSE(target->queryDataObjectReader(key));
    EXPECT_EQ(lastTracking(), 0);
}

// Each case is a whole drag of the same object: enter, scripted reply, drop. The enter has to be
// repeated because the drop before it removed the reader.
TEST_F(DropTargetTest, ADropTellsTheSourceCopyAtMostAndNoneWhenTheServerFailed) {
    struct Case {
        uint32_t replyEffect;
        uint32_t replyResult;
        DWORD offered;
        DWORD told;
    };
    const Case cases[] = {{DROPEFFECT_COPY | DROPEFFECT_MOVE, 0, AllEffects, DROPEFFECT_COPY},
                          {DROPEFFECT_MOVE, 0, AllEffects, DROPEFFECT_NONE},
                          {DROPEFFECT_COPY, 0, DROPEFFECT_MOVE, DROPEFFECT_COPY},
                          {DROPEFFECT_COPY, static_cast<uint32_t>(E_FAIL), AllEffects, DROPEFFECT_NONE}};
    for (const Case& c : cases) {
        DWORD effect = AllEffects;
        ASSERT_EQ(target->DragEnter(files.Get(), MK_LBUTTON, POINTL{10, 20}, &effect), S_OK);
        const uint64_t key = keyOf(files.Get());
        // The reply is scripted before the drop because Drop works out the effect it hands back
        // from that reply before it returns.
        peer().answerDropStart(c.replyEffect, c.replyResult);
        // DragEnter has overwritten the variable by now, so the offer of this case is put in
        // again.
        effect = c.offered;
        // Drop returns S_OK even in the row where the server replies E_FAIL; the source learns of
        // that failure only through the effect none.
        EXPECT_EQ(target->Drop(files.Get(), 0, POINTL{30, 40}, &effect), S_OK);
        EXPECT_EQ(effect, c.told) << "reply effect " << c.replyEffect << ", result " << c.replyResult
                                  << ", offered " << c.offered;
        const auto dropped = peer().waitFor(host::kDropStart, 5s);
        ASSERT_TRUE(dropped);
        EXPECT_EQ(dropped->object, key);
        // Copy is what the server is asked for in all rows, also in the third, where the source
        // offers move alone.
        EXPECT_EQ(dropped->effect, static_cast<uint32_t>(DROPEFFECT_COPY));
        EXPECT_FALSE(target->queryDataObjectReader(key)) << "the reader outlived its drop";
        EXPECT_EQ(lastTracking(), 0);
        // Clears the script so that one case's reply cannot answer the drop of the next.
        session().resetScripts();
    }
}

TEST_F(DropTargetTest, ASecondEnterMakesTheCurrentReaderAndTheLeaveErasesThatOne) {
    // A second folder gives the second object a file of its own; both objects stay alive for the
    // whole test.
    LocalTree other;
    other.file(L"g.txt", "g");
    const ComPtr<IDataObject> second = local_source::fileListObject({other.path(L"g.txt")});
    DWORD effect = AllEffects;
    ASSERT_EQ(target->DragEnter(files.Get(), 0, POINTL{}, &effect), S_OK);
    // No leave comes between the two enters. The effect passed in is already none from the first
    // one, and the enter still succeeds.
    ASSERT_EQ(target->DragEnter(second.Get(), 0, POINTL{}, &effect), S_OK);
    const uint64_t firstKey = keyOf(files.Get());
    const uint64_t secondKey = keyOf(second.Get());
    ASSERT_NE(firstKey, 0u);
    ASSERT_NE(secondKey, 0u);
    // Both readers exist at the same moment, so their addresses, and with them their keys, have to
    // differ.
    EXPECT_NE(firstKey, secondKey);
    EXPECT_EQ(target->DragLeave(), S_OK);
    EXPECT_FALSE(target->queryDataObjectReader(secondKey));
    // OLE leaves a target before it enters another, so the first drag's reader goes with its own leave.
    EXPECT_TRUE(target->queryDataObjectReader(firstKey));
    // No leave will follow for the first drag, so its reader is taken out by hand.
    target->eraseDataObjectReader(firstKey);
}

// The server names a drag by a number of the client's, never by an address: a key of an ended drag is
// never used again, not even by a reader that the allocator put where the ended one was.
TEST_F(DropTargetTest, ADragsKeyIsNoAddressAndIsNeverUsedAgain) {
    std::vector<uint64_t> keys;
    for (int drag = 0; drag < 20; ++drag) {
        DWORD effect = AllEffects;
        ASSERT_EQ(target->DragEnter(files.Get(), MK_LBUTTON, POINTL{10, 20}, &effect), S_OK);
        const auto reader = target->queryDataObjectReaderForDataObject(files.Get());
        ASSERT_TRUE(reader);
        const auto start = peer().waitFor(host::kDragStart, 5s);
        ASSERT_TRUE(start);
        EXPECT_EQ(start->object, reader->key());
        EXPECT_NE(start->object, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(reader.get())));
        keys.push_back(start->object);
        EXPECT_EQ(target->DragLeave(), S_OK);
        ASSERT_TRUE(peer().waitFor(host::kDragCancel, 5s));
        peer().clearReceived();
    }
    std::vector<uint64_t> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end()) << "a key was used twice";
    DWORD effect = AllEffects;
    ASSERT_EQ(target->DragEnter(files.Get(), MK_LBUTTON, POINTL{10, 20}, &effect), S_OK);
    for (const uint64_t ended : keys)
        EXPECT_FALSE(target->queryDataObjectReader(ended));
    EXPECT_EQ(target->DragLeave(), S_OK);
}

TEST_F(DropTargetTest, AFailedEnterLeavesNothingBehind) {
    // Makes an engine write fail during the enter, which DragEnter has to report as E_FAIL after
    // undoing what it had begun.
    engine().failNextWrites(15, 1);
    DWORD effect = AllEffects;
    EXPECT_EQ(target->DragEnter(files.Get(), MK_LBUTTON, POINTL{10, 20}, &effect), E_FAIL);
    EXPECT_EQ(keyOf(files.Get()), 0u);
    // The expected value is 0 and not the -1 of an engine that was never told, so a setting that
    // turns tracking off must have been given.
    EXPECT_EQ(lastTracking(), 0);
    // Lifts the failure, so that the second half fails for its null object and nothing else.
    engine().failNextWrites(0, 0);

    DWORD nullEffect = AllEffects;
    EXPECT_EQ(target->DragEnter(nullptr, 0, POINTL{}, &nullEffect), E_INVALIDARG);
    // A refused enter still writes none to the effect, unlike a refused Drop, which leaves the
    // caller's value alone.
    EXPECT_EQ(nullEffect, DROPEFFECT_NONE);
    EXPECT_EQ(lastTracking(), 0);
}

TEST_F(DropTargetTest, NullArgumentsOfOverAndDropAreRefusedAndLeaveTheDragAsItWas) {
    DWORD effect = AllEffects;
    ASSERT_EQ(target->DragEnter(files.Get(), 0, POINTL{}, &effect), S_OK);
    ASSERT_NE(keyOf(files.Get()), 0u);
    EXPECT_EQ(target->DragOver(0, POINTL{}, nullptr), E_INVALIDARG);
    EXPECT_EQ(target->Drop(files.Get(), 0, POINTL{}, nullptr), E_INVALIDARG);
    // The enter has set the variable to none; filling it again makes a write by the refused Drop
    // visible.
    effect = AllEffects;
    EXPECT_EQ(target->Drop(nullptr, 0, POINTL{}, &effect), E_INVALIDARG);
    EXPECT_EQ(effect, AllEffects);
    // Tracking stays on and the reader in place: the drag goes on.
    EXPECT_EQ(lastTracking(), 1);
    EXPECT_NE(keyOf(files.Get()), 0u);
    EXPECT_TRUE(peer().nothingArrives(host::kDropStart, 300ms));
    // A normal leave still works after three refused calls and removes the reader.
    EXPECT_EQ(target->DragLeave(), S_OK);
    EXPECT_EQ(keyOf(files.Get()), 0u);
}

TEST_F(DropTargetTest, ADragOfnoQualifyingFormatSendsNothingButItsCancel) {
    const ComPtr<IDataObject> text = shellDataObject({CF_UNICODETEXT});
    DWORD effect = AllEffects;
    EXPECT_EQ(target->DragEnter(text.Get(), 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, DROPEFFECT_NONE);
    // The enter succeeds but creates no reader, so there is no object id that a start message
    // could carry.
    EXPECT_EQ(keyOf(text.Get()), 0u);
    EXPECT_TRUE(peer().nothingArrives(host::kDragStart, 300ms));
    EXPECT_EQ(target->DragLeave(), S_OK);
    // The leave sends its cancel even though no start went before it, so the receiver has to
    // accept a cancel without a drag.
    EXPECT_TRUE(peer().waitFor(host::kDragCancel, 5s));
}

// A drag that only hovers over the target is kept counted by each DragOver that OLE calls: however long
// it stays, a drag start of the server is refused until the drag leaves. The calls come closer together
// than the silence after which a drag is taken as gone, and the whole hover lasts longer than it.
TEST_F(DropTargetTest, ADragThatHoversRefusesServerDragStartsUntilItLeaves) {
    using RelayedDragGate::Refusal;
    constexpr uint64_t kBetweenCalls = 2500;
    static_assert(kBetweenCalls < RelayedDragGate::kLocalDragSilenceMs);
    TickCountHook clock(GetModuleHandleW(nullptr));
    ASSERT_TRUE(clock.active());
    ASSERT_EQ(RelayedDragGate::tryAccept(), Refusal::None) << "refused before any drag entered";
    RelayedDragGate::end();

    DWORD effect = AllEffects;
    ASSERT_EQ(target->DragEnter(files.Get(), MK_LBUTTON, POINTL{10, 20}, &effect), S_OK);
    for (uint64_t waited = kBetweenCalls; waited <= 3 * kBetweenCalls; waited += kBetweenCalls) {
        clock.advance(kBetweenCalls);
        EXPECT_EQ(target->DragOver(MK_LBUTTON, POINTL{11, 21}, &effect), S_OK);
        EXPECT_EQ(RelayedDragGate::tryAccept(), Refusal::LocalDrag) << waited << " ms after the entry";
    }
    EXPECT_EQ(target->DragLeave(), S_OK);
    EXPECT_EQ(RelayedDragGate::tryAccept(), Refusal::None) << "still refused after the drag left";
    RelayedDragGate::end();
}

TEST_F(DropTargetTest, WhileDisabledNothingReachesTheServerAndTheEffectIsLeftAlone) {
    target->setEnabled(false);
    DWORD effect = AllEffects;
    EXPECT_EQ(target->DragEnter(files.Get(), 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, AllEffects);
    // Tracking is on after the enter although the target is disabled; disabling holds back the
    // message and the effect, not this setting.
    EXPECT_EQ(lastTracking(), 1);
    // No reply is scripted here, since a drop on a disabled target asks the server nothing.
    EXPECT_EQ(target->Drop(files.Get(), 0, POINTL{}, &effect), S_OK);
    EXPECT_EQ(effect, AllEffects);
    EXPECT_TRUE(peer().nothingArrives(host::kDragStart, 300ms));
}

// Clear of every window these tests place: a window that appears under the cursor gets the system's own
// mouse move, which the tests would take for one the drop target posted.
constexpr POINT kCursorAway{1200, 1000};

// A plain top-level window that answers hit tests, so that WindowFromPoint finds it; null when the cursor
// cannot be taken out of its way.
HWND hitWindow(RECT placement) {
    if (!host::cursorTo(kCursorAway, 5s)) return nullptr;
    static const wchar_t* const name = [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"drop target test window";
        RegisterClassW(&windowClass);
        return windowClass.lpszClassName;
    }();
    return CreateWindowExW(WS_EX_TOPMOST, name, L"", WS_POPUP | WS_VISIBLE, placement.left, placement.top,
                           placement.right - placement.left, placement.bottom - placement.top, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

// Whether a mouse move was posted to the window since the last call (posted messages are queued at once).
bool movedTo(HWND window) {
    MSG message{};
    bool moved = false;
    // Takes out all queued moves, so several count as one and the next call starts from an empty
    // queue.
    while (PeekMessageW(&message, window, WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE))
        moved = true;
    return moved;
}

TEST_F(DropTargetTest, InSeamlessModeOnlyDragOverMovesTheWindowUnderThePointAndTheDropPointIsTheSessions) {
    const HWND session = hitWindow(RECT{100, 50, 300, 250});
    const HWND seamless = hitWindow(RECT{400, 300, 500, 400});
    ASSERT_NE(session, nullptr);
    ASSERT_NE(seamless, nullptr);
    {
        // The inner scope releases this reference to the proxy before the windows are destroyed.
        const ComPtr<DropTargetProxy> proxy = makeComObject<DropTargetProxy>(session);
        ASSERT_EQ(proxy->registerDropTargetWindow(seamless, true), S_OK);
        // If another window covered the point, the checks of who gets the move would mean nothing.
        ASSERT_EQ(WindowFromPoint(POINT{450, 350}), seamless);
        // Throws away moves queued while the windows appeared, so that the first checks see only
        // those the proxy posts.
        movedTo(session);
        movedTo(seamless);

        DWORD effect = AllEffects;
        ASSERT_EQ(proxy->DragEnter(files.Get(), MK_LBUTTON, POINTL{450, 350}, &effect), S_OK);
        // The point lies over the seamless window, but the enter posts its move to the session
        // window.
        EXPECT_TRUE(movedTo(session));
        EXPECT_FALSE(movedTo(seamless));
        const auto start = peer().waitFor(host::kDragStart, 5s);
        ASSERT_TRUE(start);
        // The drag's point is the screen's.
        EXPECT_EQ(start->x, 450u);
        EXPECT_EQ(start->y, 350u);

        ASSERT_EQ(proxy->DragOver(MK_LBUTTON, POINTL{450, 350}, &effect), S_OK);
        EXPECT_TRUE(movedTo(seamless));
        EXPECT_FALSE(movedTo(session));

        peer().answerDropStart(DROPEFFECT_COPY, 0);
        effect = AllEffects;
        // The session window's corner is at (100, 50), so the screen point (150, 80) becomes (50,
        // 30) in its client coordinates.
        ASSERT_EQ(proxy->Drop(files.Get(), 0, POINTL{150, 80}, &effect), S_OK);
        EXPECT_TRUE(movedTo(session));
        EXPECT_FALSE(movedTo(seamless));
        const auto dropped = peer().waitFor(host::kDropStart, 5s);
        ASSERT_TRUE(dropped);
        // The drop's point is in the session window's client coordinates, also in seamless mode.
        EXPECT_EQ(dropped->x, 50u);
        EXPECT_EQ(dropped->y, 30u);
        EXPECT_EQ(effect, static_cast<DWORD>(DROPEFFECT_COPY));

        // Revoking the seamless window makes the session window a target again, so the session's
        // registration is revoked after it. A registration holds a reference to the proxy and has
        // to end before its window is destroyed.
        proxy->revokeSeamlessDropTargetWindow(seamless);
        RevokeDragDrop(session);
    }
    DestroyWindow(seamless);
    DestroyWindow(session);
}

// A post to no window lands in the posting thread's own queue, as a message of no window.
bool movedThisThread() {
    MSG message{};
    bool moved = false;
    while (PeekMessageW(&message, reinterpret_cast<HWND>(-1), WM_MOUSEMOVE, WM_MOUSEMOVE, PM_REMOVE))
        moved = true;
    return moved;
}

HWND WINAPI noWindowFromPoint(POINT) {
    return nullptr;
}

TEST_F(DropTargetTest, NoMouseMoveIsPostedWhenThereIsNoWindowToPostItTo) {
    movedThisThread();
    // Without a session window, as the client starts when the engine names none.
    DWORD effect = AllEffects;
    ASSERT_EQ(target->DragEnter(files.Get(), MK_LBUTTON, POINTL{10, 20}, &effect), S_OK);
    EXPECT_EQ(target->DragOver(MK_LBUTTON, POINTL{11, 21}, &effect), S_OK);
    EXPECT_EQ(target->DragLeave(), S_OK);
    EXPECT_FALSE(movedThisThread()) << "a drag over a target without a session window";

    // In seamless mode, over a point where no window answers.
    const HWND seamless = hitWindow(RECT{400, 300, 500, 400});
    ASSERT_NE(seamless, nullptr);
    {
        const ComPtr<DropTargetProxy> proxy = makeComObject<DropTargetProxy>(nullptr);
        ASSERT_EQ(proxy->registerDropTargetWindow(seamless, true), S_OK);
        ImportPatch nowhere(GetModuleHandleW(nullptr), "USER32.dll", "WindowFromPoint",
                            reinterpret_cast<const void*>(&noWindowFromPoint));
        ASSERT_TRUE(nowhere.active());
        effect = AllEffects;
        EXPECT_EQ(proxy->DragOver(MK_LBUTTON, POINTL{450, 350}, &effect), S_OK);
        nowhere.restore();
        EXPECT_FALSE(movedThisThread()) << "a seamless drag over no window";
        EXPECT_FALSE(movedTo(seamless));
        proxy->revokeSeamlessDropTargetWindow(seamless);
    }
    DestroyWindow(seamless);
}

TEST_F(DropTargetTest, WhichWindowsAreTargets) {
    // Nothing here is looked up by a screen point, so invisible windows of a system class are
    // enough.
    const HWND session =
        CreateWindowExW(0, L"STATIC", L"session", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    const HWND seamless = CreateWindowExW(0, L"STATIC", L"seamless", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                          nullptr, nullptr);
    {
        const ComPtr<DropTargetProxy> proxy = makeComObject<DropTargetProxy>(session);
        using Answer = std::pair<bool, bool>;
        // The first value says whether the window is a target now, the second whether it is one as
        // a seamless window.
        EXPECT_EQ(proxy->isHwndDropTarget(session), Answer(true, false));
        EXPECT_EQ(proxy->isHwndDropTarget(seamless), Answer(false, false));
        EXPECT_EQ(proxy->registerDropTargetWindow(seamless, true), S_OK);
        EXPECT_EQ(proxy->registerDropTargetWindow(seamless, true), DRAGDROP_E_ALREADYREGISTERED);
        // Registering the seamless window takes the role from the session window, and revoking it
        // gives the role back.
        EXPECT_EQ(proxy->isHwndDropTarget(session), Answer(false, false));
        EXPECT_EQ(proxy->isHwndDropTarget(seamless), Answer(true, true));
        EXPECT_EQ(proxy->revokeSeamlessDropTargetWindow(seamless), S_OK);
        EXPECT_EQ(proxy->isHwndDropTarget(session), Answer(true, false));
        // The window is no longer registered, so a second revoke has to fail; which error it
        // returns is left open.
        EXPECT_NE(proxy->revokeSeamlessDropTargetWindow(seamless), S_OK);
        EXPECT_EQ(proxy->revokeSeamlessDropTargetWindow(nullptr), E_INVALIDARG);
        RevokeDragDrop(session);
    }
    DestroyWindow(seamless);
    DestroyWindow(session);
}

} // namespace
} // namespace client_tests
