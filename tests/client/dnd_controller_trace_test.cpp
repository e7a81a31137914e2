// The controller's trace sites that need a running client: its drop source, drop target and source-proxy
// window. No drag reaches the desktop: the accepted drag start is given up on the source-proxy thread, and
// the local drag's DoDragDrop is this program's import, replaced by one that cancels at once.
#include <gtest/gtest.h>

#include <windows.h>

#include "client/ClientSession.h"
#include "client/DnD.h"
#include "client/DropSourceProxy.h"
#include "client/SourceProxyInput.h"
#include "client/SourceProxyWindow.h"
#include "support/ImportHooks.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

class DndControllerTraceTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(ensureClientRunning());
        // Discards what the peer received during start-up, so that a completion found later comes
        // from the test's own drags.
        peer().clearReceived();
    }
};

TEST_F(DndControllerTraceTest, EachTraceSiteWithAClientHasItsFlagLevelNameAndArguments) {
    const auto& file = TraceFileId::DnD;
    const HWND notATarget = reinterpret_cast<HWND>(0x10);
    // Handed over, then given up on the source-proxy thread; the server hears the end before the next.
    struct GivenUp {
        // Runs before the constructor body: the call returns the handlers in force and leaves an
        // empty set until the constructor installs the changed copy.
        const SourceProxyHandlers real = setSourceProxyHandlers({});
        GivenUp() {
            SourceProxyHandlers replaced = real;
            replaced.simulateDrag = &abandonRelayedDrag;
            setSourceProxyHandlers(replaced);
        }
        // Also runs when an ASSERT leaves the test early, so later tests get the real handlers
        // back.
        ~GivenUp() { setSourceProxyHandlers(real); }
    } givenUp;
    auto dragStart = [&] {
        const uint32_t formats[] = {0xD002};
        DnD::onDragEnter(0x99, MK_LBUTTON, 10, 20, 1, 1, formats);
        EXPECT_TRUE(peer().waitFor(host::kDragComplete, 5s));
    };
    DoDragDropHook dragDrop(GetModuleHandleW(nullptr));
    // Stops here if the hook did not take, because initiateDrag would otherwise start a real drag.
    ASSERT_TRUE(dragDrop.active());
    dragDrop.setCancelling(true);
    auto drag = [&] {
        // Set on each run, so every drag starts with object 0x77 and format 15 as its source.
        DnD::getDropSourceProxy()->setActiveRemoteObjectWithFormats(0x77, {15});
        DnD::initiateDrag();
        EXPECT_TRUE(peer().waitFor(host::kDragComplete, 5s));
    };
    const HWND session = engine().sessionWindow();
    // The letters give one type per argument: "suqq" goes with the count 4 of site 38. Rows that
    // leave them out expect a single argument.
    const TraceSite sites[] = {
        {"drop target entry", file, 24, KVT_ENTRYEXIT, 12, "createDndTargetProxy", 1,
         [&] { DnD::createDndTargetProxy(session); }},
        {"drop target exit", file, 25, KVT_ENTRYEXIT, 12, "createDndTargetProxy", 1,
         [&] { DnD::createDndTargetProxy(session); }},
        {"mouse leave exit", file, 27, KVT_ENTRYEXIT, 12, "onMouseLeave", 1,
         [&] { DnD::onMouseLeave(notATarget); }},
        {"drop target window added", file, 30, KVT_ENTRYEXIT, 12, "handleAddDropTargetWindow", 2,
         [&] { DnD::handleAddDropTargetWindow(notATarget, true); }, "su"},
        {"seamless window revoked", file, 32, KVT_ENTRYEXIT, 12, "handleRevokeSeamlessDropTargetWindow", 3,
         [&] { DnD::handleRevokeSeamlessDropTargetWindow(notATarget); }, "squ"},
        {"drag start handed over", file, 34, KVT_ENTRYEXIT, 12, "onDragEnter", 1, dragStart},
        {"before DoDragDrop", file, 37, KVT_INFO, 9, "initiateDrag", 3, drag, "sqq"},
        {"after DoDragDrop", file, 38, KVT_INFO, 9, "initiateDrag", 4, drag, "suqq"},
        {"drag exit", file, 40, KVT_ENTRYEXIT, 12, "initiateDrag", 1, drag},
        {"feedback exit", file, 42, KVT_ENTRYEXIT, 12, "onDndFeedback", 1, [] { DnD::onDndFeedback(0); }},
        {"session window entry", file, 52, KVT_ENTRYEXIT, 12, "setTargetProxyWindow", 2,
         [&] { DnD::setTargetProxyWindow(session); }, "sq"},
        {"session window exit", file, 53, KVT_ENTRYEXIT, 12, "setTargetProxyWindow", 1,
         [&] { DnD::setTargetProxyWindow(session); }},
        {"a drag start that never ran", file, 55, KVT_INFO, 9, "completeUnstartedDrag", 2,
         [&] {
             // Called with no drag begun in this action, yet the server must still be told of an
             // end.
             DnD::completeUnstartedDrag();
             EXPECT_TRUE(peer().waitFor(host::kDragComplete, 5s));
         },
         "sq"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

} // namespace
} // namespace client_tests
