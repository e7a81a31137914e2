// The client's callbacks of the exported interface: the server's RegisterFormat is answered with the
// intersection of the client's formats and the server's, and the drag start reaches the controller with
// the copy effect whatever effect the server named.
#include <gtest/gtest.h>

#include <windows.h>

#include "client/ClientSession.h"
#include "client/ConfigClient.h"
#include "client/DnD.h"
#include "client/DndApiCallbacks.h"
#include "client/RelayedDragGate.h"
#include "host/PollUntil.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

class DndApiCallbacksTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        session().ensureAllFeatures();
    }
};

struct RegisterFormatCase {
    const char* name;
    std::vector<uint32_t> server;
    std::vector<uint32_t> answered;
};

TEST_F(DndApiCallbacksTest, RegisterFormatIsAnsweredWithTheCommonFormatsInOrder) {
    const RegisterFormatCase cases[] = {
        {"all three and a stranger", {0xD003, 0xD002, 15, 7}, {15, 0xD002, 0xD003}},
        {"duplicates collapse", {15, 15, 49}, {15}},
        {"nothing in common", {7}, {}},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(session().handshake()); // a new connection agrees on its formats afresh
        peer().clearReceived();
        const uint32_t seq = 0x4242;
        DndApiBridge::onRegisterFormat(nullptr, seq, static_cast<uint8_t>(c.server.size()), c.server.data());
        const auto reply = peer().waitFor(host::kRegisterFormatReply, 1s);
        ASSERT_TRUE(reply) << c.name;
        EXPECT_EQ(reply->raw, host::encode::registerFormatReply(seq, 0, c.answered)) << c.name;
        ConfigClient* config = ConfigClient::GetInstance();
        EXPECT_TRUE(config->formatsNegotiated()) << c.name;
        for (uint32_t format : {15u, 0xD002u, 0xD003u}) {
            const bool agreed = std::find(c.answered.begin(), c.answered.end(), format) != c.answered.end();
            EXPECT_EQ(config->isDataFormatSupported(format), agreed) << c.name << " " << format;
        }
    }
}

TEST_F(DndApiCallbacksTest, ADragStartHandsOnTheCopyEffect) {
    TraceSink sink;
    const uint32_t formats[] = {0xD002, 0xD003};
    // Busy: the controller refuses the drag at once instead of relaying it on the desktop.
    SourceProxyBusyScope busy;
    DndApiBridge::onDragStart(nullptr, 7, 0x99, MK_LBUTTON, 10, 20, 5, 2, formats);
    const auto entry = sink.find(TraceFileId::ClientInterfaceBridge, 23);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].u32(5), 5u) << "the server's effect is traced";
    const auto exit = sink.find(TraceFileId::ClientInterfaceBridge, 24);
    ASSERT_EQ(exit.size(), 1u);
    EXPECT_EQ(exit[0].u32(1), 1u) << "handed on as copy";
    const auto controller = sink.find(TraceFileId::DnD, 33);
    ASSERT_EQ(controller.size(), 1u);
    EXPECT_EQ(controller[0].u64(1), 0x99u);
    EXPECT_EQ(controller[0].u32(5), 1u);
    EXPECT_EQ(controller[0].wstr(6), L"53250,53251,");
    const auto refused = sink.find(TraceFileId::DnD, 54);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].u64(1), 0x99u);
    EXPECT_EQ(refused[0].u32(2), static_cast<uint32_t>(RelayedDragGate::Refusal::ThreadBusy));
}

TEST_F(DndApiCallbacksTest, ASecondInitializeOnlyTraces) {
    DndApiBridge::initialize(); // the client's start-up has registered already, or this call does
    TraceSink sink;
    DndApiBridge::initialize();
    const auto records = sink.recordsOf(TraceFileId::ClientInterfaceBridge);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].number, 10u);
    EXPECT_EQ(records[1].number, 11u);
    EXPECT_TRUE(sink.recordsOf(TraceFileId::DndInterface).empty()) << "nothing registered again";
}

// Another module's seamless window, reported and destroyed again: the source-proxy thread registers
// and revokes it, and each is seen done before the next step.
void seamlessWindowComesAndGoes() {
    // A window reported before the source-proxy window exists is not registered at all.
    ASSERT_TRUE(host::pollUntil([] { return DnD::sourceProxyWindow() != nullptr; }, 5s));
    const HWND window = CreateWindowExW(0, L"STATIC", L"seamless", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                                        nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    auto registered = [window] { return GetPropW(window, L"OleDropTargetInterface") != nullptr; };
    DndApiBridge::onSeamlessWindowCreation(nullptr, window);
    EXPECT_TRUE(host::pollUntil(registered, 5s)) << "not registered on the source-proxy thread";
    DndApiBridge::onDestroySeamlessWindow(nullptr, window);
    EXPECT_TRUE(host::pollUntil([&] { return !registered(); }, 5s)) << "not revoked";
    DestroyWindow(window);
}

TEST_F(DndApiCallbacksTest, EachTraceSiteHasItsFlagLevelNameAndArguments) {
    const auto& file = TraceFileId::ClientInterfaceBridge;
    const uint32_t formats[] = {15, 0xD002, 0xD003};
    auto registerFormat = [&] { DndApiBridge::onRegisterFormat(nullptr, 0x4242, 3, formats); };
    auto dragStart = [&] {
        // Busy: the controller refuses the drag at once instead of relaying it on the desktop.
        SourceProxyBusyScope busy;
        DndApiBridge::onDragStart(nullptr, 7, 0x99, MK_LBUTTON, 10, 20, 5, 2, formats + 1);
    };
    auto feedback = [] { DndApiBridge::onDndFeedback(nullptr, 9, DROPEFFECT_NONE); };
    // The desktop is no drop target of the client: nothing is posted.
    auto mouseLeave = [] { DndApiBridge::onMouseLeave(nullptr, GetDesktopWindow()); };
    const TraceSite sites[] = {
        {"registration entry", file, 10, KVT_ENTRYEXIT, 12, "initialize", 1,
         [] { DndApiBridge::initialize(); }, "s"},
        {"registration exit", file, 11, KVT_ENTRYEXIT, 12, "initialize", 1,
         [] { DndApiBridge::initialize(); }, "s"},
        {"RegisterFormat entry", file, 14, KVT_ENTRYEXIT, 12, "onRegisterFormat", 1, registerFormat, "s"},
        {"RegisterFormat exit", file, 15, KVT_ENTRYEXIT, 12, "onRegisterFormat", 1, registerFormat, "s"},
        {"DragStart entry", file, 23, KVT_ENTRYEXIT, 12, "onDragStart", 6, dragStart, "squuuu"},
        {"DragStart exit", file, 24, KVT_ENTRYEXIT, 12, "onDragStart", 2, dragStart, "su"},
        {"feedback entry", file, 27, KVT_ENTRYEXIT, 12, "onDndFeedback", 3, feedback, "suu"},
        {"feedback exit", file, 28, KVT_ENTRYEXIT, 12, "onDndFeedback", 1, feedback, "s"},
        {"mouse leave entry", file, 43, KVT_ENTRYEXIT, 12, "onMouseLeave", 1, mouseLeave, "s"},
        {"mouse leave exit", file, 44, KVT_ENTRYEXIT, 12, "onMouseLeave", 1, mouseLeave, "s"},
        {"seamless window entry", file, 45, KVT_ENTRYEXIT, 12, "onSeamlessWindowCreation", 1,
         seamlessWindowComesAndGoes, "s"},
        {"seamless window exit", file, 46, KVT_ENTRYEXIT, 12, "onSeamlessWindowCreation", 1,
         seamlessWindowComesAndGoes, "s"},
        {"seamless window destroyed", file, 47, KVT_ENTRYEXIT, 12, "onDestroySeamlessWindow", 1,
         seamlessWindowComesAndGoes, "s"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
    peer().clearReceived();
}

} // namespace
} // namespace client_tests
