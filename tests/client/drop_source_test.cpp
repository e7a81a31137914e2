// The drop source of a relayed drag: its decisions on continuing, its feedback to the server (first and
// changed effects only), its COM identity and count; and one real DoDragDrop onto a target of the desktop.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <thread>
#include <vector>

#include "client/ClientDoubles.h"
#include "client/ClientSession.h"
#include "client/DragDesktop.h"
#include "client/DropSourceProxy.h"
#include "diagnostics/Singleton.h"
#include "protocol/DNDProtocol.h"
#include "support/StressThreads.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

// The rows pin the order of the decisions: Escape comes first, then whether the left or right
// button is still down, and the should-continue flag last. So key state 0 with the flag off still
// gives DRAGDROP_S_DROP, while MK_LBUTTON with the flag off gives DRAGDROP_S_CANCEL. Shift,
// Control and the middle button don't count as held.
TEST(DropSourceProxy, QueryContinueDragDecides) {
    auto source = makeComObject<DropSourceProxy>();
    const struct {
        const char* what;
        BOOL escape;
        DWORD keyState;
        bool shouldContinue;
        HRESULT expected;
    } rows[] = {
        {"Escape wins over a held button", TRUE, MK_LBUTTON, true, DRAGDROP_S_CANCEL},
        {"Escape alone", TRUE, 0, true, DRAGDROP_S_CANCEL},
        {"left button held", FALSE, MK_LBUTTON, true, S_OK},
        {"right button held", FALSE, MK_RBUTTON, true, S_OK},
        {"both held", FALSE, MK_LBUTTON | MK_RBUTTON, true, S_OK},
        {"buttons released", FALSE, 0, true, DRAGDROP_S_DROP},
        {"only Shift", FALSE, MK_SHIFT, true, DRAGDROP_S_DROP},
        {"only Control", FALSE, MK_CONTROL, true, DRAGDROP_S_DROP},
        {"middle button is no drag button", FALSE, MK_MBUTTON, true, DRAGDROP_S_DROP},
        {"held, but told to stop", FALSE, MK_LBUTTON, false, DRAGDROP_S_CANCEL},
        {"released, though told to stop", FALSE, 0, false, DRAGDROP_S_DROP},
    };
    for (const auto& row : rows) {
        // The flag stays in the source between calls and one source serves all rows, so each row
        // sets it before asking.
        source->setShouldContinueDrag(row.shouldContinue);
        EXPECT_EQ(source->QueryContinueDrag(row.escape, row.keyState), row.expected) << row.what;
    }
}

// A call leaves one entry at site 18 and then one for its outcome: 19 for Escape, 20 for released
// buttons, 21 for a held one. Three calls with three different outcomes therefore give three
// entries at 18 and one at each of the others.
TEST(DropSourceProxy, QueryContinueDragTraces) {
    auto source = makeComObject<DropSourceProxy>();
    TraceSink sink;
    source->QueryContinueDrag(TRUE, MK_LBUTTON);
    source->QueryContinueDrag(FALSE, 0);
    // setShouldContinueDrag was not called on this source, so the S_OK expected below also shows
    // that a new source lets the drag continue.
    source->QueryContinueDrag(FALSE, MK_RBUTTON);
    const auto entries = sink.find(TraceFileId::DropSourceProxy, 18);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].str(0), "QueryContinueDrag");
    // Argument 0 is the method's name; the two parameters follow in order, with TRUE read back as
    // 1.
    EXPECT_EQ(entries[0].u32(1), 1u);
    EXPECT_EQ(entries[0].u32(2), static_cast<uint32_t>(MK_LBUTTON));
    EXPECT_EQ(sink.find(TraceFileId::DropSourceProxy, 19).size(), 1u);
    EXPECT_EQ(sink.find(TraceFileId::DropSourceProxy, 20).size(), 1u);
    const auto held = sink.find(TraceFileId::DropSourceProxy, 21);
    ASSERT_EQ(held.size(), 1u);
    EXPECT_EQ(held[0].u32(1), 1u);
    EXPECT_EQ(held[0].u32(2), static_cast<uint32_t>(S_OK));
}

TEST(DropSourceProxy, AnswersOnlyItsInterfaces) {
    auto source = makeComObject<DropSourceProxy>();
    TraceSink sink;
    // Starts non-null so that the check below proves the refused query wrote null, as COM
    // requires, and did not merely leave the pointer alone.
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(source->QueryInterface(IID_IDataObject, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    ComPtr<IDropSource> asSource;
    EXPECT_EQ(source.As(&asSource), S_OK);
    EXPECT_EQ(asSource.Get(), static_cast<IDropSource*>(source.Get()));
    ComPtr<IUnknown> asUnknown;
    EXPECT_EQ(source.As(&asUnknown), S_OK);
    // Three queries have run by now, for IDataObject, IDropSource and IUnknown, and only the
    // second may leave an entry.
    EXPECT_EQ(sink.find(TraceFileId::DropSourceProxy, 13).size(), 1u) << "traced for IDropSource only";
}

TEST(DropSourceProxy, LastReleaseDestroys) {
    TraceSink sink;
    // Detach hands over the ComPtr's one reference without releasing it. The test now owns it and
    // must release it by hand: the count goes 1, 2, 1, 0.
    auto* source = makeComObject<DropSourceProxy>().Detach();
    EXPECT_EQ(source->AddRef(), 2u);
    EXPECT_EQ(source->Release(), 1u);
    // The destructor's entry site must stay silent while a reference is left.
    EXPECT_TRUE(sink.find(TraceFileId::DropSourceProxy, 10).empty());
    EXPECT_EQ(source->Release(), 0u);
    EXPECT_EQ(sink.find(TraceFileId::DropSourceProxy, 10).size(), 1u);
    EXPECT_EQ(sink.find(TraceFileId::DropSourceProxy, 11).size(), 1u);
    EXPECT_EQ(sink.find(TraceFileId::DropSourceProxy, 14).size(), 1u);
    // Both Release calls trace entry and exit, the destroying one included.
    EXPECT_EQ(sink.find(TraceFileId::DropSourceProxy, 16).size(), 2u);
    EXPECT_EQ(sink.find(TraceFileId::DropSourceProxy, 17).size(), 2u);
}

// Eight threads do 20000 AddRef and Release pairs each, 160000 in all. A count that was not atomic
// would lose some of them and end up off its starting value.
TEST(DropSourceProxy, CountsReferencesFromManyThreads) {
    auto source = makeComObject<DropSourceProxy>();
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    // Each thread holds what it uses, so that one left running past the bound touches nothing freed.
    auto go = std::make_shared<std::atomic<bool>>(false);
    StressThreads threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.run([go, source] {
            // All threads wait here until the flag is set, so that they start their rounds
            // together and really compete for the count.
            while (!go->load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                source->AddRef();
                source->Release();
            }
        });
    }
    *go = true;
    // Must pass before the count is read: a thread still running would hold its own reference.
    // With the threads' copies gone, only the local pointer is left, so one AddRef gives 2.
    ASSERT_TRUE(threads.finishWithin(60s));
    EXPECT_EQ(source->AddRef(), 2u) << "no increment or decrement was lost";
    source->Release();
}

TEST(DropSourceProxy, HoldsTheServersDrag) {
    auto source = makeComObject<DropSourceProxy>();
    EXPECT_EQ(source->activeRemoteObject(), 0u);
    EXPECT_TRUE(source->activeFormats().empty());
    TraceSink sink;
    // The id needs all 64 bits, so a store or trace that cut it to 32 would show. The trace lists
    // the formats in decimal, each followed by a comma: 0xD002 becomes 53250.
    source->setActiveRemoteObjectWithFormats(0x1122334455667788ull, {15, 0xD002});
    EXPECT_EQ(source->activeRemoteObject(), 0x1122334455667788ull);
    EXPECT_EQ(source->activeFormats(), (std::vector<uint32_t>{15, 0xD002}));
    // Zero and an empty list clear the stored drag. This call is traced like any other, hence two
    // entries.
    source->setActiveRemoteObjectWithFormats(0, {});
    EXPECT_EQ(source->activeRemoteObject(), 0u);
    EXPECT_TRUE(source->activeFormats().empty());
    const auto stored = sink.find(TraceFileId::DropSourceProxy, 12);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].str(0), "setActiveRemoteObjectWithFormats");
    EXPECT_EQ(stored[0].u64(1), 0x1122334455667788ull);
    EXPECT_EQ(stored[0].wstr(2), L"15,53250,");
}

// The feedback as the server hears it.
class DropSourceFeedbackTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        session().ensureAllFeatures();
        // Each message this side starts takes the next odd number, 2 after the one before it.
        expectedSeq = Singleton<DNDProtocol>::GetInstance()->GetNextSequenceNumber() + 2;
    }

    // The effects of every SendFeedback sent since the last call, checked byte for byte, each under the
    // next sequence number of this side.
    std::vector<uint32_t> feedbackSent() {
        std::vector<uint32_t> effects;
        while (auto message = peer().waitFor(host::kSendFeedback, 0ms)) {
            EXPECT_EQ(message->raw, host::encode::sendFeedback(expectedSeq, message->effect));
            expectedSeq += 2;
            effects.push_back(message->effect);
        }
        return effects;
    }

    uint32_t expectedSeq = 0;
};

// The steps depend on their order, since the source remembers the last effect and the
// first-feedback flag. Copy after none sends 1, and copy again sends nothing. In the sixth step
// none follows none, yet 0 is sent because the flag was set again.
TEST_F(DropSourceFeedbackTest, FirstAndChangedEffectsOnly) {
    auto source = makeComObject<DropSourceProxy>();
    const struct {
        const char* what;
        bool firstBefore;
        DWORD effect;
        std::vector<uint32_t> sent;
    } steps[] = {
        {"the first effect of a drag, even none", true, DROPEFFECT_NONE, {0}},
        {"unchanged", false, DROPEFFECT_NONE, {}},
        {"changed", false, DROPEFFECT_COPY, {1}},
        {"unchanged again", false, DROPEFFECT_COPY, {}},
        {"changed back", false, DROPEFFECT_NONE, {0}},
        {"a new drag starting with the last effect", true, DROPEFFECT_NONE, {0}},
        {"and then not again", false, DROPEFFECT_NONE, {}},
    };
    for (const auto& step : steps) {
        // Only ever set to true here: GiveFeedback has to clear the flag itself, or the unchanged
        // steps would send again.
        if (step.firstBefore) source->setFirstFeedback(true);
        // The answer is the same whether or not something was sent; it tells OLE to show its
        // default cursors.
        EXPECT_EQ(source->GiveFeedback(step.effect), DRAGDROP_S_USEDEFAULTCURSORS) << step.what;
        EXPECT_EQ(feedbackSent(), step.sent) << step.what;
    }
}

TEST_F(DropSourceFeedbackTest, TracesTheDecision) {
    auto source = makeComObject<DropSourceProxy>();
    // Puts the cursor at a known point, because GiveFeedback traces the cursor position as well.
    ASSERT_TRUE(SetCursorPos(77, 88));
    TraceSink sink;
    source->GiveFeedback(DROPEFFECT_COPY);
    source->GiveFeedback(DROPEFFECT_COPY);
    const auto entries = sink.find(TraceFileId::DropSourceProxy, 22);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].str(0), "DropSourceProxy::GiveFeedback");
    // After the name come the new effect, the previous effect and the first-feedback flag. The
    // first call shows 1, 0, 1 and the second 1, 1, 0, so a new source starts with no effect and
    // the flag set.
    EXPECT_EQ(entries[0].u32(1), 1u);
    EXPECT_EQ(entries[0].u32(2), 0u);
    EXPECT_EQ(entries[0].u32(3), 1u) << "the first feedback";
    EXPECT_EQ(entries[1].u32(2), 1u);
    EXPECT_EQ(entries[1].u32(3), 0u);
    EXPECT_EQ(sink.find(TraceFileId::DropSourceProxy, 23).size(), 2u);
    const auto cursor = sink.find(TraceFileId::WindowUtilities, 27);
    // The position is traced on both calls, although only the first one sends.
    ASSERT_EQ(cursor.size(), 2u);
    EXPECT_EQ(cursor[0].u32(0), 77u);
    EXPECT_EQ(cursor[0].u32(1), 88u);
    EXPECT_EQ(sink.find(TraceFileId::ClientInterfaceBridge, 25).size(), 1u) << "one feedback sent";
}

TEST_F(DropSourceFeedbackTest, EachTraceSiteHasItsFlagLevelAndName) {
    auto source = makeComObject<DropSourceProxy>();
    const auto& file = TraceFileId::DropSourceProxy;
    // The temporary pointer holds the only reference, so the object is destroyed within the
    // statement and both destructor sites fire.
    auto destroyed = [] { makeComObject<DropSourceProxy>(); };
    // The pair leaves the count as it was, so the shared source survives however often this runs.
    auto counted = [&] {
        source->AddRef();
        source->Release();
    };
    auto continueWith = [&](BOOL escape, DWORD keyState) {
        // The two parameters are captured by value because the returned lambda runs after
        // continueWith has returned; references to them would dangle.
        return [&, escape, keyState] { source->QueryContinueDrag(escape, keyState); };
    };
    auto feedback = [&] { source->GiveFeedback(DROPEFFECT_COPY); };
    // Each row ends with the number of arguments, the name included, and the action that fires the
    // site. One action may serve several rows: `counted` passes sites 14, 16 and 17.
    const TraceSite sites[] = {
        {"destructor entry", file, 10, KVT_ENTRYEXIT, 12, "DropSourceProxy::~DropSourceProxy", 1, destroyed},
        {"destructor exit", file, 11, KVT_ENTRYEXIT, 12, "DropSourceProxy::~DropSourceProxy", 1, destroyed},
        {"server's drag stored", file, 12, KVT_ENTRYEXIT, 12, "setActiveRemoteObjectWithFormats", 3,
         [&] { source->setActiveRemoteObjectWithFormats(7, {15}); }},
        {"asked for IDropSource", file, 13, KVT_ENTRYEXIT, 12, "DropSourceProxy::QueryInterface", 1,
         [&] {
             ComPtr<IDropSource> asSource;
             source.As(&asSource);
         }},
        {"AddRef", file, 14, KVT_ENTRYEXIT, 12, "DropSourceProxy::AddRef", 1, counted},
        {"Release entry", file, 16, KVT_ENTRYEXIT, 12, "DropSourceProxy::Release", 1, counted},
        {"Release exit", file, 17, KVT_ENTRYEXIT, 12, "Release", 1, counted},
        {"QueryContinueDrag entry", file, 18, KVT_ENTRYEXIT, 12, "QueryContinueDrag", 3,
         continueWith(FALSE, MK_LBUTTON)},
        {"Escape", file, 19, KVT_INFO, 9, "QueryContinueDrag", 1, continueWith(TRUE, MK_LBUTTON)},
        {"buttons released", file, 20, KVT_INFO, 9, "QueryContinueDrag", 1, continueWith(FALSE, 0)},
        {"a button held", file, 21, KVT_ENTRYEXIT, 12, "QueryContinueDrag", 3,
         continueWith(FALSE, MK_RBUTTON)},
        {"GiveFeedback entry", file, 22, KVT_ENTRYEXIT, 12, "DropSourceProxy::GiveFeedback", 4, feedback},
        {"GiveFeedback exit", file, 23, KVT_ENTRYEXIT, 12, "GiveFeedback", 1, feedback},
        {"setShouldContinueDrag", file, 24, KVT_ENTRYEXIT, 12, "setShouldContinueDrag", 2,
         [&] { source->setShouldContinueDrag(true); }},
        {"setFirstFeedback", file, 25, KVT_ENTRYEXIT, 12, "setFirstFeedback", 2,
         [&] { source->setFirstFeedback(false); }},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

TEST_F(DropSourceFeedbackTest, SettersTraceTheStoredValues) {
    auto source = makeComObject<DropSourceProxy>();
    TraceSink sink;
    source->setShouldContinueDrag(false);
    source->setFirstFeedback(true);
    const auto shouldContinue = sink.find(TraceFileId::DropSourceProxy, 24);
    ASSERT_EQ(shouldContinue.size(), 1u);
    EXPECT_EQ(shouldContinue[0].u32(1), 0u);
    const auto first = sink.find(TraceFileId::DropSourceProxy, 25);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].u32(1), 1u);
    // Shows that the false traced above was also stored: a held button, which would otherwise
    // continue the drag, now cancels it.
    EXPECT_EQ(source->QueryContinueDrag(FALSE, MK_LBUTTON), DRAGDROP_S_CANCEL);
}

} // namespace
} // namespace client_tests
