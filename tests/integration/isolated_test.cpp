// Scenarios that need a process of their own: a module nobody opened before, another vlink.dll variant,
// a module unloaded under a running host, or calls that might take the process down.
#include <array>

#include "integration/Isolated.h"
#include "integration/Session.h"

namespace integration {
namespace {

// The parameter is the name of a DISABLED_Isolated test below. GoogleTest skips tests with that
// prefix in a normal run, so a scenario runs only when its name is also in the list here, spelled
// the same.
class Isolated : public ::testing::TestWithParam<const char*> {};

TEST_P(Isolated, PassesInItsOwnProcess) {
    EXPECT_EQ(runIsolated(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Isolated,
                         ::testing::Values("FirstHandshake", "HandshakeOnUiThread", "VlinkEmpty", "VlinkNone",
                                           "NullPointers", "BufferLengthWithoutSettingsTable"),
                         [](const auto& info) { return std::string(info.param); });

// Keeps the order in which the calls were recorded, so a comparison checks the sequence as well as
// the names.
std::vector<std::string> vlinkNames() {
    std::vector<std::string> names;
    for (const auto& c : host::vlinkCalls())
        names.push_back(c.name);
    return names;
}

// Waits up to five seconds for a session window request at or after the given index. The thread is
// written only when one was found, and the pointer may be null; callers start it at 0 so that a
// miss also fails their thread comparison.
bool sessionWindowAsked(host::EngineDouble& engine, size_t from, DWORD* thread) {
    const int i = engine.waitForRequest(
        from, [](const host::EngineRequest& r) { return r.infoClass == host::kClassSessionWindow; }, 5s);
    if (i >= 0 && thread) *thread = engine.requests()[static_cast<size_t>(i)].threadId;
    return i >= 0;
}

TEST(DISABLED_Isolated, FirstHandshake) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    peer.startHandshake({1, 2, 3, 4, 5, 6, 7, 8});
    const auto ack = peer.waitFor(host::kAck, 5s);
    ASSERT_TRUE(ack);
    // Only a module that has sent nothing yet can show this number, which is why the scenario
    // needs a fresh process.
    EXPECT_EQ(ack->seq, 1u) << "the first message of this side";
    EXPECT_EQ(ack->raw.size(), 33u);
    EXPECT_EQ(ack->capIds(), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7}));
    // The peer answers with the Ack's list; the module then asks for the session window on that thread.
    DWORD thread = 0;
    // Searching from 0 is right here because no earlier session has left requests in this engine's
    // list.
    EXPECT_TRUE(sessionWindowAsked(h.engine(), 0, &thread));
    EXPECT_EQ(thread, h.engine().networkThreadId());
    // Further callbacks could still ask for the window; the count below is final only once the
    // engine is idle.
    EXPECT_TRUE(h.engine().waitIdle(10s));
    // The client is handed the window once per handshake, after one open.
    size_t asked = 0;
    for (const auto& r : h.engine().requests())
        asked += r.infoClass == host::kClassSessionWindow ? 1 : 0;
    EXPECT_EQ(asked, 1u);
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

TEST(DISABLED_Isolated, HandshakeOnUiThread) {
    ISOLATED_ONLY();
    host::HostOptions options;
    // Moves the delivery of incoming data to the UI thread. The window request must follow it
    // there, which shows that the callback runs on whatever thread delivers.
    options.engine.deliverOnUiThread = true;
    host::EngineHost h(options);
    host::ServerPeer peer(h.engine());
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    peer.startHandshake();
    ASSERT_TRUE(peer.waitFor(host::kAck, 5s));
    DWORD thread = 0;
    EXPECT_TRUE(sessionWindowAsked(h.engine(), 0, &thread));
    EXPECT_EQ(thread, h.engine().uiThreadId());
    EXPECT_TRUE(h.engine().waitIdle(10s));
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

TEST(DISABLED_Isolated, VlinkEmpty) {
    ISOLATED_ONLY();
    // The first value names the vlink.dll variant to use; the empty braces keep the default engine
    // options.
    host::EngineHost h({L"vlink_empty", {}});
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    // The library is attached, but no InitVlink is recorded, and the open succeeds all the same.
    EXPECT_EQ(vlinkNames(), std::vector<std::string>{"ProcessAttach"}) << "loaded, but nothing to call";
    EXPECT_EQ(h.close(), host::kStatusSuccess);
    // Closing unloads the library even though no DeinitVlink was called before it.
    EXPECT_EQ(vlinkNames(), (std::vector<std::string>{"ProcessAttach", "ProcessDetach"}));
    // A second round shows that the first close left nothing behind that stops a new open.
    EXPECT_EQ(h.open(), host::kStatusSuccess);
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

TEST(DISABLED_Isolated, VlinkNone) {
    ISOLATED_ONLY();
    // With this variant not even ProcessAttach is recorded, yet opening, the handshake and a
    // second open must work as usual.
    host::EngineHost h({L"vlink_none", {}});
    host::ServerPeer peer(h.engine());
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    peer.setAnswerAck(false);
    peer.startHandshake();
    EXPECT_TRUE(peer.waitFor(host::kAck, 5s));
    EXPECT_EQ(h.close(), host::kStatusSuccess);
    EXPECT_EQ(h.open(), host::kStatusSuccess);
    EXPECT_EQ(h.close(), host::kStatusSuccess);
    EXPECT_TRUE(vlinkNames().empty());
}

TEST(DISABLED_Isolated, NullPointers) {
    ISOLATED_ONLY();
    host::EngineHost h;
    // Comes before the first real load, so the null check is met by a module that has no state
    // yet.
    EXPECT_EQ(h.load(nullptr), static_cast<int>(host::kStatusMissingPointer));
    ASSERT_EQ(h.load(), 0);

    uint16_t length = 0;
    // All bytes are zero, so the open information itself is present but the engine link read from
    // it is null.
    std::array<uint8_t, host::open_information::size> noLink{};
    // Has no data block. It is used at the end, where setting the buffer length class must succeed
    // without one.
    host::InformationRecord record(host::kClassBufferLength, nullptr, 0);
    // Each row passes its pointers straight to a procedure by index, going round the host's
    // helpers, which would fill them in.
    struct Call {
        const char* what;
        int procedure;
        void* driverRecord;
        void* parameter;
    } calls[] = {
        {"unload without load record", host::kUnload, h.driverRecord(), nullptr},
        {"open without driver record", host::kOpen, nullptr, h.openInformation()},
        {"open without open information", host::kOpen, h.driverRecord(), nullptr},
        {"open without engine link", host::kOpen, h.driverRecord(), noLink.data()},
        {"info without request", host::kInfo, h.driverRecord(), nullptr},
        {"query without record", host::kQueryInformation, h.driverRecord(), nullptr},
        {"set without record", host::kSetInformation, h.driverRecord(), nullptr},
        {"last error without driver record", host::kQueryInformation, nullptr, nullptr},
    };
    // All rows run on a loaded but unopened module, and each must be refused with the missing
    // pointer status.
    for (const Call& c : calls)
        EXPECT_EQ(h.call(c.procedure, c.driverRecord, c.parameter, &length), host::kStatusMissingPointer)
            << c.what;

    // The module still works afterwards.
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    std::array<uint8_t, host::kLastErrorBlockSize> block{};
    // The last row of the table had no record either. Here the record is valid and large enough,
    // so the missing driver record is the only reason left for the refusal.
    host::InformationRecord lastError(host::kClassLastError, block.data(), block.size());
    EXPECT_EQ(h.call(host::kQueryInformation, nullptr, lastError.data(), &length),
              host::kStatusMissingPointer)
        << "last error without driver record";
    EXPECT_EQ(h.set(record), host::kStatusSuccess);
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

TEST(DISABLED_Isolated, BufferLengthWithoutSettingsTable) {
    ISOLATED_ONLY();
    host::EngineHost h;
    // Must come before the open, since that is when the module asks for its libraries by name.
    h.libraries().withhold("TSLMEMINI");
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    // Fixes the starting value, so that the same number after the reload means the reload left it
    // alone.
    ASSERT_EQ(h.maxDataSize(), 1499);
    EXPECT_EQ(h.reloadBufferLength(), host::kStatusSuccess);
    EXPECT_EQ(h.maxDataSize(), 1499);
    // Without the table no setting can be read, and the reload still reports success.
    EXPECT_TRUE(h.libraries().settingReads().empty());
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

} // namespace
} // namespace integration
