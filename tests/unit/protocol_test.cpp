#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

#include "channel/DNDEx.h"
#include "channel/DNDVirtualChannel.h"
#include "channel/wire/Builders.h"
#include "channel/wire/Validators.h"
#include "channel/wire/WireRecords.h"
#include "protocol/DNDProtocol.h"
#include "support/FakeChannel.h"
#include "support/TraceSink.h"

struct DNDProtocolTestAccess {
    struct Deleter {
        void operator()(DNDProtocol* protocol) const { delete protocol; }
    };
    static std::unique_ptr<DNDProtocol, Deleter> make() {
        return std::unique_ptr<DNDProtocol, Deleter>(new DNDProtocol);
    }
};

namespace {

std::vector<CapabilityEntry> caps(std::initializer_list<uint8_t> ids) {
    std::vector<CapabilityEntry> list;
    for (uint8_t id : ids)
        list.push_back({id, {0, 0}});
    return list;
}

std::vector<uint8_t> idsOf(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> ids;
    for (std::size_t i = 12; i + 3 <= message.size(); i += 3)
        ids.push_back(message[i]);
    return ids;
}

uint32_t seqOf(const std::vector<uint8_t>& message) {
    return DNDCommandHeader::read(message.data()).sequence;
}

class ProtocolTest : public ::testing::Test {
protected:
    std::unique_ptr<DNDProtocol, DNDProtocolTestAccess::Deleter> protocol = DNDProtocolTestAccess::make();
    FakeChannel channel;

    template <class View> void receive(const std::vector<uint8_t>& message) {
        validateMessage(message[0], message.data(), message.size());
        View view(message.data(), message.size());
        protocol->OnCommand(&channel, &view);
    }

    void receiveSyn(const std::vector<CapabilityEntry>& list) {
        receive<_DND_SYN>(
            buildCapsMessage(DNDCommandId::Syn, 100, list.data(), static_cast<uint8_t>(list.size())));
    }
    void receiveCom(const std::vector<CapabilityEntry>& list) {
        receive<_DND_COM>(
            buildCapsMessage(DNDCommandId::Com, 102, list.data(), static_cast<uint8_t>(list.size())));
    }
    void connect() {
        protocol->OnConnect();
        receiveCom(caps({1, 2, 3, 4, 5, 6, 7}));
    }
};

TEST_F(ProtocolTest, SynIsAnsweredWithTheSortedIntersection) {
    struct Case {
        std::vector<CapabilityEntry> offered;
        std::vector<uint8_t> answered;
    };
    const Case cases[] = {
        {caps({1, 2, 3, 4, 5, 6, 7, 8}), {1, 2, 3, 4, 5, 6, 7}},
        {caps({7, 3, 1}), {1, 3, 7}},
        {caps({2, 2, 5}), {2, 5}},
        {caps({9, 10}), {}},
        {caps({}), {}},
    };
    for (const Case& c : cases) {
        std::size_t before = channel.messages().size();
        receiveSyn(c.offered);
        auto sent = channel.messages();
        ASSERT_EQ(sent.size(), before + 1);
        const auto& ack = sent.back();
        EXPECT_EQ(ack[0], static_cast<uint8_t>(DNDCommandId::Ack));
        EXPECT_EQ(ack.size(), 12 + 3 * c.answered.size());
        EXPECT_EQ(idsOf(ack), c.answered);
        EXPECT_EQ(seqOf(ack) % 2, 1u);
    }
    EXPECT_FALSE(protocol->IsSupported().first);
}

TEST_F(ProtocolTest, ComStoresTheListAndRunsConnectedCallbacks) {
    int runs = 0;
    protocol->AddConnectedCallback([&] { ++runs; });
    protocol->AddConnectedCallback([&] { ++runs; });
    receiveCom(caps({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(protocol->IsSupported(), std::make_pair(false, 0u));
    for (uint8_t id = 1; id <= 6; ++id)
        EXPECT_TRUE(protocol->IsFunctionSupported(id));
    EXPECT_FALSE(protocol->IsFunctionSupported(7));
    receiveCom(caps({1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(protocol->IsSupported(), std::make_pair(true, 1u));
}

TEST_F(ProtocolTest, AckIsAnsweredWithComOfTheSameEntries) {
    std::vector<CapabilityEntry> received = {{3, {0xAB, 0xCD}}, {1, {1, 2}}};
    receive<_DND_ACK>(buildCapsMessage(DNDCommandId::Ack, 9, received.data(), 2));
    auto com = channel.messages().back();
    ASSERT_EQ(com.size(), 18u);
    EXPECT_EQ(com[0], static_cast<uint8_t>(DNDCommandId::Com));
    EXPECT_EQ(std::vector<uint8_t>(com.begin() + 12, com.end()),
              (std::vector<uint8_t>{3, 0xAB, 0xCD, 1, 1, 2}));
    EXPECT_TRUE(protocol->IsFunctionSupported(3));
}

TEST_F(ProtocolTest, EveryRequestIsRefusedBeforeTheHandshake) {
    protocol->OnConnect();
    uint32_t status = 0, effect = 0, result = 0;
    uint32_t* formats = nullptr;
    uint8_t count = 0;
    const uint32_t format = 15;
    struct Case {
        const char* text;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"Unsupported function RegisterFormatV1!",
         [&] { protocol->RegisterFormat(&channel, 1, &format, &status, &formats, &count); }},
        {"Unsupported function RegisterFormatV1!",
         [&] { protocol->RegisterFormatReply(&channel, 1, 0, 0, nullptr); }},
        {"Unsupported function PotentialDragV1!", [&] { protocol->PotentialDrag(&channel); }},
        {"Unsupported function DragStartV1!",
         [&] { protocol->DragStart(&channel, 1, 0, 0, 0, 1, 0, nullptr); }},
        {"Unsupported function DragCancelV1!", [&] { protocol->DragCancel(&channel); }},
        {"Unsupported function DropStartV1!",
         [&] { protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result); }},
        {"Unsupported function DropStartV1!", [&] { protocol->DropStartReply(&channel, 1, 1, 0); }},
        {"Unsupported function SendFeedbackV1!", [&] { protocol->SendFeedback(&channel, 1); }},
        {"Unsupported function DragCompleteV1!", [&] { protocol->DragComplete(&channel, 1, 1, 0); }},
    };
    for (const Case& c : cases) {
        try {
            c.call();
            ADD_FAILURE() << "no refusal for " << c.text;
        } catch (const DNDEx& e) {
            EXPECT_EQ(e.code(), 6u);
            EXPECT_STREQ(e.what(), c.text);
        }
    }
    EXPECT_TRUE(channel.messages().empty());
    EXPECT_EQ(protocol->PendingCount(), 0u);
}

TEST_F(ProtocolTest, OneWayRequestsBuildTheirRecords) {
    connect();
    const uint32_t formats[] = {0xD002, 0xD003, 15};
    EXPECT_TRUE(protocol->DragStart(&channel, 0x1122334455667788ull, 1, 10, 20, 1, 3, formats));
    EXPECT_TRUE(protocol->DragStart(&channel, 1, 0, 0, 0, 1, 0, nullptr));
    EXPECT_TRUE(protocol->SendFeedback(&channel, 1));
    EXPECT_TRUE(protocol->DragComplete(&channel, 5, 1, 0));
    EXPECT_TRUE(protocol->PotentialDrag(&channel));
    EXPECT_TRUE(protocol->DragCancel(&channel));
    auto sent = channel.messages();
    ASSERT_EQ(sent.size(), 6u);
    const std::size_t lengths[] = {48, 36, 15, 27, 11, 11};
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].size(), lengths[i]);
        EXPECT_NO_THROW(validateMessage(sent[i][0], sent[i].data(), sent[i].size()));
        if (i > 0) {
            EXPECT_EQ(seqOf(sent[i]), seqOf(sent[i - 1]) + 2);
        }
    }
    _DND_DRAGSTART drag(sent[0].data(), sent[0].size());
    EXPECT_EQ(drag.object(), 0x1122334455667788ull);
    EXPECT_EQ(drag.formats(), (std::vector<uint32_t>{0xD002, 0xD003, 15}));
}

TEST_F(ProtocolTest, DisabledRequestsSendNothingAndTakeNoNumberButRepliesGo) {
    connect();
    ASSERT_TRUE(protocol->SendFeedback(&channel, 1));
    uint32_t first = seqOf(channel.messages().back());
    protocol->OnDisconnect();
    EXPECT_FALSE(protocol->DragComplete(&channel, 1, 1, 0));
    uint32_t effect = 7, result = 7;
    EXPECT_FALSE(protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result));
    EXPECT_EQ(effect, 7u);
    protocol->DropStartReply(&channel, 41, 1, 0);
    EXPECT_EQ(seqOf(channel.messages().back()), 41u);
    protocol->OnConnect();
    ASSERT_TRUE(protocol->SendFeedback(&channel, 1));
    EXPECT_EQ(seqOf(channel.messages().back()), first + 2);
}

TEST_F(ProtocolTest, DropStartWaitsForItsReply) {
    connect();
    uint32_t effect = 0, result = 99;
    auto pending = std::async(std::launch::async, [&] {
        return protocol->DropStart(&channel, 0xABC, 1, 5, 6, 1, &effect, &result);
    });
    auto sent = channel.waitForSent(1);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 35u);
    uint32_t seq = seqOf(sent[0]);
    EXPECT_EQ(protocol->PendingCount(), 1u);
    // A reply for nobody and a reply of the other kind leave the request waiting.
    receive<_DND_DROPSTARTREPLY>(buildDropStartReply(seq + 100, 4, 4));
    receive<_DND_REGISTERFORMATREPLY>(buildRegisterFormatReply(seq, 0, 0, nullptr));
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    receive<_DND_DROPSTARTREPLY>(buildDropStartReply(seq, 1, 0));
    EXPECT_TRUE(pending.get());
    EXPECT_EQ(effect, 1u);
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(protocol->PendingCount(), 0u);
}

TEST_F(ProtocolTest, BlockingRequestLogsDispatchingThenUnblocked) {
    connect();
    TraceSink sink;
    uint32_t effect = 0, result = 0;
    auto pending = std::async(std::launch::async,
                              [&] { return protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result); });
    uint32_t seq = seqOf(channel.waitForSent(1)[0]);
    std::string dispatching = "DNDProtocol::DropStart, seq = " + std::to_string(seq) + ", dispatching...";
    auto now = sink.find(TraceFileId::Tracer, 14);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].str(0), dispatching);
    EXPECT_TRUE(sink.find(TraceFileId::Tracer, 11).empty()) << "nothing more before the reply";
    receive<_DND_DROPSTARTREPLY>(buildDropStartReply(seq, 1, 0));
    ASSERT_TRUE(pending.get());
    auto done = sink.find(TraceFileId::Tracer, 11);
    ASSERT_EQ(done.size(), 1u);
    std::string unblocked =
        "DNDProtocol::DropStart, seq = " + std::to_string(seq) + ", unblocked, executed in ";
    EXPECT_EQ(done[0].str(0).rfind(unblocked, 0), 0u) << done[0].str(0);
    EXPECT_EQ(done[0].str(0).substr(done[0].str(0).size() - 3), " ms");
}

TEST_F(ProtocolTest, RefusedBlockingRequestAndWrongKindRepliesAreTraced) {
    connect();
    TraceSink sink;
    uint32_t effect = 0, result = 0;
    {
        channel::DeliveryScope delivering;
        EXPECT_FALSE(protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result));
    }
    auto refused = sink.find(TraceFileId::Protocol, 11);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].str(0), "DNDProtocol::DropStart");

    auto pending = std::async(std::launch::async,
                              [&] { return protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result); });
    uint32_t seq = seqOf(channel.waitForSent(1)[0]);
    receive<_DND_REGISTERFORMATREPLY>(buildRegisterFormatReply(seq, 0, 0, nullptr));
    auto dropped = sink.find(TraceFileId::Protocol, 12);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].str(0), "DNDProtocol::RegisterFormatReply");
    EXPECT_EQ(dropped[0].u32(1), seq);
    protocol->OnDisconnect();
    EXPECT_FALSE(pending.get());
}

TEST_F(ProtocolTest, RegisterFormatHandsOutTheReplyList) {
    connect();
    const uint32_t offered[] = {0xD002, 15};
    struct Case {
        uint32_t status;
        std::vector<uint32_t> reply;
    };
    for (const Case& c : {Case{0, {15}}, Case{7, {}}}) {
        uint32_t status = 99;
        uint32_t* formats = reinterpret_cast<uint32_t*>(0x1);
        uint8_t count = 99;
        std::size_t before = channel.messages().size();
        auto pending = std::async(std::launch::async, [&] {
            return protocol->RegisterFormat(&channel, 2, offered, &status, &formats, &count);
        });
        auto sent = channel.waitForSent(before + 1);
        ASSERT_EQ(sent.back().size(), 20u);
        receive<_DND_REGISTERFORMATREPLY>(buildRegisterFormatReply(
            seqOf(sent.back()), c.status, static_cast<uint8_t>(c.reply.size()), c.reply.data()));
        ASSERT_TRUE(pending.get());
        EXPECT_EQ(status, c.status);
        ASSERT_EQ(count, c.reply.size());
        if (c.reply.empty()) {
            EXPECT_EQ(formats, nullptr);
        } else {
            EXPECT_EQ(std::vector<uint32_t>(formats, formats + count), c.reply);
            std::free(formats);
        }
    }
}

TEST_F(ProtocolTest, DisconnectReleasesEveryWaiter) {
    connect();
    uint32_t effect[2] = {5, 5}, result[2] = {5, 5};
    auto a = std::async(std::launch::async,
                        [&] { return protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect[0], &result[0]); });
    auto b = std::async(std::launch::async,
                        [&] { return protocol->DropStart(&channel, 2, 0, 0, 0, 1, &effect[1], &result[1]); });
    channel.waitForSent(2);
    EXPECT_EQ(protocol->PendingCount(), 2u);
    protocol->OnDisconnect();
    EXPECT_FALSE(a.get());
    EXPECT_FALSE(b.get());
    EXPECT_EQ(effect[0], 5u);
    EXPECT_EQ(result[1], 5u);
    EXPECT_EQ(protocol->PendingCount(), 0u);
    // A new open afterwards must not turn the released requests into successes.
    protocol->OnConnect();
    EXPECT_EQ(protocol->PendingCount(), 0u);
}

TEST_F(ProtocolTest, FailedSendLeavesNoWaiterBehind) {
    connect();
    channel.setFailSends(true);
    uint32_t effect = 0, result = 0;
    try {
        protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result);
        ADD_FAILURE() << "send failure not raised";
    } catch (const DNDEx& e) {
        EXPECT_EQ(e.code(), 3u);
    }
    EXPECT_EQ(protocol->PendingCount(), 0u);
}

TEST_F(ProtocolTest, BlockingRequestOnTheDeliveringThreadReturnsAtOnce) {
    connect();
    ASSERT_TRUE(protocol->SendFeedback(&channel, 1));
    uint32_t before = seqOf(channel.messages().back());
    uint32_t effect = 3, result = 3;
    {
        channel::DeliveryScope delivering;
        EXPECT_FALSE(protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result));
    }
    EXPECT_EQ(channel.messages().size(), 1u);
    ASSERT_TRUE(protocol->SendFeedback(&channel, 1));
    EXPECT_EQ(seqOf(channel.messages().back()), before + 2);
    EXPECT_EQ(protocol->PendingCount(), 0u);
}

TEST_F(ProtocolTest, ReceivedCommandsReachCallbacksWithPointersIntoTheMessage) {
    const uint8_t* seen = nullptr;
    uint8_t seenCount = 0;
    uint32_t seenSeq = 0;
    protocol->AddDragStartCallback([&](uint32_t seq, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                       uint8_t count, const uint32_t* formats) {
        seenSeq = seq;
        seenCount = count;
        seen = reinterpret_cast<const uint8_t*>(formats);
    });
    protocol->OnDisconnect(); // received commands are delivered in any state
    const uint32_t formats[] = {1, 2, 3};
    auto message = buildDragStart(77, 1, 0, 0, 0, 1, 3, formats);
    _DND_DRAGSTART view(message.data(), message.size());
    protocol->OnCommand(&channel, &view);
    EXPECT_EQ(seenSeq, 77u);
    EXPECT_EQ(seenCount, 3);
    EXPECT_EQ(seen, message.data() + 36);
}

} // namespace
