// The client's start-up as the channel driver runs it after each handshake, once drag and drop is
// supported: a later start-up creates nothing again, and only traces.
#include <gtest/gtest.h>

#include <windows.h>

#include "client/ClientSession.h"
#include "client/DndClient.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

class ClientStartupTest : public ClientSessionTest {
protected:
    void SetUp() override {
        ClientSessionTest::SetUp();
        session().ensureAllFeatures();
    }
    // A start-up configures the client afresh: the formats of the connection are negotiated again.
    void TearDown() override {
        agreeOnEveryFormat();
        ClientSessionTest::TearDown();
    }
};

TEST_F(ClientStartupTest, EachTraceSiteHasItsFlagLevelNameAndArguments) {
    const HWND window = engine().sessionWindow();
    auto startUp = [window] { DndClient::GetInstance()->initialize(window); };
    const TraceSite sites[] = {
        {"client start-up entry", TraceFileId::DndClient, 10, KVT_ENTRYEXIT, 12, "initialize", 2, startUp,
         "sq"},
        {"client start-up exit", TraceFileId::DndClient, 11, KVT_ENTRYEXIT, 12, "initialize", 1, startUp,
         "s"},
        {"start-up entry", TraceFileId::DnD, 14, KVT_ENTRYEXIT, 12, "initialize", 1, startUp, "s"},
        {"start-up exit", TraceFileId::DnD, 15, KVT_ENTRYEXIT, 12, "initialize", 1, startUp, "s"},
        {"window thread entry", TraceFileId::DnD, 22, KVT_ENTRYEXIT, 12, "createDndSrcProxyWindowThread", 1,
         startUp, "s"},
        {"window thread exit", TraceFileId::DnD, 23, KVT_ENTRYEXIT, 12, "createDndSrcProxyWindowThread", 1,
         startUp, "s"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);

    TraceSink sink;
    startUp();
    const auto entry = sink.find(TraceFileId::DndClient, 10);
    ASSERT_EQ(entry.size(), 1u);
    EXPECT_EQ(entry[0].u64(1), reinterpret_cast<uint64_t>(window)) << "the session window it was given";
}

} // namespace
} // namespace client_tests
