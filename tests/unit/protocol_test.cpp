#include <gtest/gtest.h>

#include <objbase.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

#include "channel/DNDEx.h"
#include "channel/DNDVirtualChannel.h"
#include "channel/wire/Builders.h"
#include "channel/wire/Validators.h"
#include "channel/wire/WireRecords.h"
#include "diagnostics/Mutex.h"
#include "protocol/DNDProtocol.h"
#include "support/FakeChannel.h"
#include "support/ImportHooks.h"
#include "support/ImportPatch.h"
#include "support/StressThreads.h"
#include "support/TraceSink.h"

struct DNDProtocolTestAccess {
    struct Deleter {
        void operator()(DNDProtocol* protocol) const { delete protocol; }
    };
    static std::unique_ptr<DNDProtocol, Deleter> make() {
        return std::unique_ptr<DNDProtocol, Deleter>(new DNDProtocol);
    }
    static Mutex& pendingMutex(DNDProtocol& protocol) { return protocol.pendingMutex; }
    static bool enabled(const DNDProtocol& protocol) { return protocol.enabled.load(); }
};

namespace {

// The two data bytes of each entry are zero, because the tests that use this helper compare ids
// alone.
std::vector<CapabilityEntry> caps(std::initializer_list<uint8_t> ids) {
    std::vector<CapabilityEntry> list;
    for (uint8_t id : ids)
        list.push_back({id, {0, 0}});
    return list;
}

std::vector<uint8_t> idsOf(const std::vector<uint8_t>& message) {
    std::vector<uint8_t> ids;
    // Entries start at byte 12 and take 3 bytes each, the id first. An 18-byte message gives the
    // bytes at 12 and 15, and a 12-byte one gives an empty list.
    for (std::size_t i = 12; i + 3 <= message.size(); i += 3)
        ids.push_back(message[i]);
    return ids;
}

uint32_t seqOf(const std::vector<uint8_t>& message) {
    return DNDCommandHeader::read(message.data()).sequence;
}

// Marks an out-argument that was never written. Zero would not do, since it is a valid effect,
// result and status.
constexpr uint32_t kUntouched = 0xA5A5A5A5u;
using namespace std::chrono_literals;

// A blocking request on a thread of its own, with the out-arguments it writes.
struct Blocking {
    uint32_t effect = kUntouched;
    uint32_t result = kUntouched;
    uint32_t status = kUntouched;
    // Not null, because a successful reply with an empty list writes null here.
    uint32_t* formats = reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(kUntouched));
    uint8_t count = 0xA5;
    // Written on the request's thread and read by the test, hence atomic. It is stored before the
    // request is made, so it is valid once the request's message has been seen on the channel.
    std::atomic<DWORD> thread{0};
    // A future from std::async blocks in its destructor until the task ends, so a request that
    // nobody releases would hang the test there.
    std::future<bool> done;

    bool finishedWithin(std::chrono::milliseconds timeout) {
        return done.wait_for(timeout) == std::future_status::ready;
    }
};

// Waits, spinning, until `condition` holds; false after the time-out.
template <class Condition> bool becomes(Condition condition, std::chrono::milliseconds timeout = 5s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        // The condition is tested before the clock, so a condition that already holds succeeds
        // even with a zero time-out.
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::yield();
    }
    return true;
}

class ProtocolTest : public ::testing::Test {
protected:
    // A disconnect releases every request still waiting, so that none is left for the destructor of
    // its future to wait on after a failed assertion.
    void TearDown() override { protocol->OnDisconnect(); }

    Blocking& dropStart(uint64_t object = 1) {
        // A std::list never moves its elements, so the reference held by the running thread stays
        // good when further calls are added.
        Blocking& call = blocking.emplace_back();
        // The async policy forces a new thread. A deferred task would not start until get(), and
        // the test would wait for a message that is never sent.
        call.done = std::async(std::launch::async, [this, &call, object] {
            call.thread = GetCurrentThreadId();
            return protocol->DropStart(&channel, object, 1, 5, 6, 1, &call.effect, &call.result);
        });
        return call;
    }
    Blocking& registerFormat(std::vector<uint32_t> offered) {
        Blocking& call = blocking.emplace_back();
        // The list moves into the closure, because the parameter is gone when this helper returns
        // while the request may still be reading its data.
        call.done = std::async(std::launch::async, [this, &call, offered = std::move(offered)] {
            call.thread = GetCurrentThreadId();
            return protocol->RegisterFormat(&channel, static_cast<uint8_t>(offered.size()), offered.data(),
                                            &call.status, &call.formats, &call.count);
        });
        return call;
    }

    std::unique_ptr<DNDProtocol, DNDProtocolTestAccess::Deleter> protocol = DNDProtocolTestAccess::make();
    FakeChannel channel;
    // Declared last, so that the calls are joined before the protocol and the channel go.
    std::list<Blocking> blocking;

    // Takes the path of a received message: the validator sees the raw bytes first, and a view
    // over the same bytes then goes to OnCommand. The view does not have to outlive this call, but
    // the message must stay alive until the callbacks have returned.
    template <class View> void receive(const std::vector<uint8_t>& message) {
        validateMessage(message[0], message.data(), message.size());
        View view(message.data(), message.size());
        protocol->OnCommand(&channel, &view);
    }

    // The peer's number 100 is even, whereas the numbers the protocol draws for itself are odd and
    // rise by 2, so the two cannot be mixed up in a check.
    void receiveSyn(const std::vector<CapabilityEntry>& list) {
        receive<_DND_SYN>(
            buildCapsMessage(DNDCommandId::Syn, 100, list.data(), static_cast<uint8_t>(list.size())));
    }
    void receiveCom(const std::vector<CapabilityEntry>& list) {
        receive<_DND_COM>(
            buildCapsMessage(DNDCommandId::Com, 102, list.data(), static_cast<uint8_t>(list.size())));
    }
    // OnConnect enables requests and the Com message stores features 1 to 7. Without the first
    // step requests return false; without the second they throw DNDEx with code 6.
    void connect() {
        protocol->OnConnect();
        receiveCom(caps({1, 2, 3, 4, 5, 6, 7}));
    }
};

// The answer holds the offered ids that the protocol knows, sorted and without duplicates: 2, 2, 5
// becomes 2, 5 in a message of 12 + 3 * 2 = 18 bytes. With nothing in common an Ack still goes
// out, with no entries.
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
        // The fake channel keeps what was sent in earlier rows, so each row counts from here.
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
    // Answering a Syn does not store the list; that happens on a Com or an Ack.
    EXPECT_FALSE(protocol->IsSupported().first);
}

TEST_F(ProtocolTest, ComStoresTheListAndRunsConnectedCallbacks) {
    int runs = 0;
    protocol->AddConnectedCallback([&] { ++runs; });
    protocol->AddConnectedCallback([&] { ++runs; });
    receiveCom(caps({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(runs, 2);
    // Six features are not enough for the whole to count as supported; the seventh turns the pair
    // into true and 1.
    EXPECT_EQ(protocol->IsSupported(), std::make_pair(false, 0u));
    for (uint8_t id = 1; id <= 6; ++id)
        EXPECT_TRUE(protocol->IsFunctionSupported(id));
    EXPECT_FALSE(protocol->IsFunctionSupported(7));
    receiveCom(caps({1, 2, 3, 4, 5, 6, 7}));
    // The callbacks stay registered after they have run, so the second Com calls both again: 2 + 2
    // runs.
    EXPECT_EQ(runs, 4);
    EXPECT_EQ(protocol->IsSupported(), std::make_pair(true, 1u));
}

// Unlike the answer to a Syn, the Com repeats the entries in the order received, data bytes
// included: 3 before 1. The same list is stored, which makes feature 3 usable without waiting for
// anything more.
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
    // The channel is open, so the refusals below come from the empty feature list and not from the
    // disabled state, which would return false instead of throwing.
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
    // The feature test comes before any side effect: a refused call neither sends nor leaves an
    // entry in the waiting table.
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
    // The fixed part of a DragStart is 36 bytes and each format adds 4, so three formats give 48
    // and none gives 36. The 11 bytes of the last two are a bare header with no payload.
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

// Covers the state after a disconnect. Requests return false rather than throw, so the feature
// list outlives the disconnect, and the later OnConnect is enough to send again without a new
// handshake.
TEST_F(ProtocolTest, DisabledRequestsSendNothingAndTakeNoNumberButRepliesGo) {
    connect();
    ASSERT_TRUE(protocol->SendFeedback(&channel, 1));
    uint32_t first = seqOf(channel.messages().back());
    protocol->OnDisconnect();
    EXPECT_FALSE(protocol->DragComplete(&channel, 1, 1, 0));
    uint32_t effect = 7, result = 7;
    EXPECT_FALSE(protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result));
    EXPECT_EQ(effect, 7u);
    // A reply carries the number of the request it answers, here 41, and takes none from the
    // protocol's own sequence.
    protocol->DropStartReply(&channel, 41, 1, 0);
    EXPECT_EQ(seqOf(channel.messages().back()), 41u);
    protocol->OnConnect();
    ASSERT_TRUE(protocol->SendFeedback(&channel, 1));
    // Just one step of 2 past the earlier message: the two refused requests and the reply in
    // between used up no number.
    EXPECT_EQ(seqOf(channel.messages().back()), first + 2);
}

TEST_F(ProtocolTest, DropStartWaitsForItsReply) {
    connect();
    Blocking& call = dropStart(0xABC);
    // Wait for the message before reading its number or the table. The request enters the table
    // before it sends, so a reply that comes at once still finds it, and the count below is
    // already 1 here.
    auto sent = channel.waitForSent(1);
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), 35u);
    uint32_t seq = seqOf(sent[0]);
    EXPECT_EQ(protocol->PendingCount(), 1u);
    // A reply for nobody and a reply of the other kind leave the request waiting.
    receive<_DND_DROPSTARTREPLY>(buildDropStartReply(seq + 100, 4, 4));
    // The number is right but the kind is wrong. Matching by number alone would wake a DropStart
    // with a reply that holds no effect or result.
    receive<_DND_REGISTERFORMATREPLY>(buildRegisterFormatReply(seq, 0, 0, nullptr));
    EXPECT_EQ(protocol->PendingCount(), 1u) << "taken from the table by a reply that is not its own";
    EXPECT_FALSE(call.finishedWithin(0ms));
    receive<_DND_DROPSTARTREPLY>(buildDropStartReply(seq, 1, 0));
    ASSERT_TRUE(call.finishedWithin(5s));
    EXPECT_TRUE(call.done.get());
    EXPECT_EQ(call.effect, 1u);
    EXPECT_EQ(call.result, 0u);
    EXPECT_EQ(protocol->PendingCount(), 0u);
}

TEST_F(ProtocolTest, BlockingRequestLogsDispatchingThenUnblocked) {
    connect();
    // Created after connect(), so the handshake is not among the records counted below.
    TraceSink sink;
    Blocking& call = dropStart();
    auto sent = channel.waitForSent(1);
    ASSERT_EQ(sent.size(), 1u);
    uint32_t seq = seqOf(sent[0]);
    std::string dispatching = "DNDProtocol::DropStart, seq = " + std::to_string(seq) + ", dispatching...";
    // The message has been seen on the channel, so the dispatching line must have been written
    // before the send for this check to hold.
    auto now = sink.find(TraceFileId::Tracer, 14);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now[0].str(0), dispatching);
    EXPECT_TRUE(sink.find(TraceFileId::Tracer, 11).empty()) << "nothing more before the reply";
    receive<_DND_DROPSTARTREPLY>(buildDropStartReply(seq, 1, 0));
    ASSERT_TRUE(call.finishedWithin(5s));
    ASSERT_TRUE(call.done.get());
    auto done = sink.find(TraceFileId::Tracer, 11);
    ASSERT_EQ(done.size(), 1u);
    std::string unblocked =
        "DNDProtocol::DropStart, seq = " + std::to_string(seq) + ", unblocked, executed in ";
    // rfind with position 0 tests for a prefix. The time that follows differs from run to run, so
    // only the two ends of the text are compared.
    EXPECT_EQ(done[0].str(0).rfind(unblocked, 0), 0u) << done[0].str(0);
    EXPECT_EQ(done[0].str(0).substr(done[0].str(0).size() - 3), " ms");
}

TEST_F(ProtocolTest, RefusedBlockingRequestAndWrongKindRepliesAreTraced) {
    connect();
    TraceSink sink;
    uint32_t effect = 0, result = 0;
    {
        // Marks this thread as the one delivering messages for as long as the scope lasts. The
        // blocking request sees that, refuses and leaves a trace record with its name.
        channel::DeliveryScope delivering;
        EXPECT_FALSE(protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result));
    }
    auto refused = sink.find(TraceFileId::Protocol, 11);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].str(0), "DNDProtocol::DropStart");

    Blocking& call = dropStart();
    auto sent = channel.waitForSent(1);
    ASSERT_EQ(sent.size(), 1u);
    uint32_t seq = seqOf(sent[0]);
    receive<_DND_REGISTERFORMATREPLY>(buildRegisterFormatReply(seq, 0, 0, nullptr));
    auto dropped = sink.find(TraceFileId::Protocol, 12);
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].str(0), "DNDProtocol::RegisterFormatReply");
    // The record names the kind of the stray reply and its number, although a request with that
    // number is waiting.
    EXPECT_EQ(dropped[0].u32(1), seq);
    // The stray reply left the request waiting, so the disconnect has to release it, and it comes
    // back as false.
    protocol->OnDisconnect();
    ASSERT_TRUE(call.finishedWithin(5s));
    EXPECT_FALSE(call.done.get());
}

TEST_F(ProtocolTest, RegisterFormatHandsOutTheReplyList) {
    connect();
    struct Case {
        uint32_t status;
        std::vector<uint32_t> reply;
    };
    // The second row has a non-zero status and no formats. The request still returns true, as a
    // reply did arrive; its status is handed to the caller as it is.
    for (const Case& c : {Case{0, {15}}, Case{7, {}}}) {
        std::size_t before = channel.messages().size();
        Blocking& call = registerFormat({0xD002, 15});
        auto sent = channel.waitForSent(before + 1);
        ASSERT_EQ(sent.size(), before + 1);
        // 12 bytes before the list and 4 for each of the two offered formats.
        ASSERT_EQ(sent.back().size(), 20u);
        receive<_DND_REGISTERFORMATREPLY>(buildRegisterFormatReply(
            seqOf(sent.back()), c.status, static_cast<uint8_t>(c.reply.size()), c.reply.data()));
        ASSERT_TRUE(call.finishedWithin(5s));
        ASSERT_TRUE(call.done.get());
        EXPECT_EQ(call.status, c.status);
        ASSERT_EQ(call.count, c.reply.size());
        if (c.reply.empty()) {
            EXPECT_EQ(call.formats, nullptr);
        } else {
            EXPECT_EQ(std::vector<uint32_t>(call.formats, call.formats + call.count), c.reply);
            // The list belongs to the caller, who must release it with free; an empty reply hands
            // out null and leaves nothing to release.
            std::free(call.formats);
        }
    }
}

// The reply's list is copied into a block of its own: when that block cannot be had, the request fails
// with the allocation's exception and writes none of its out-arguments.
TEST_F(ProtocolTest, RegisterFormatWritesNothingWhenItsBlockCannotBeAllocated) {
    connect();
    MallocHook memory(GetModuleHandleW(nullptr));
    ASSERT_TRUE(memory.active());
    // 255 is the largest count a byte can hold. It makes the copy 255 * 4 = 1020 bytes, a size
    // that helps to tell it from other allocations on that thread.
    const std::vector<uint32_t> reply(255, 15);
    Blocking& call = registerFormat({15});
    auto sent = channel.waitForSent(1);
    ASSERT_EQ(sent.size(), 1u);
    // Armed after the message is out, when the thread id is known, and before the reply, which is
    // what triggers the copy. Any other order would aim at no thread or come too late.
    memory.failOn(call.thread.load(), reply.size() * sizeof(uint32_t));
    receive<_DND_REGISTERFORMATREPLY>(buildRegisterFormatReply(seqOf(sent[0]), 3, 255, reply.data()));
    ASSERT_TRUE(call.finishedWithin(5s));
    EXPECT_THROW(call.done.get(), std::bad_alloc);
    // Zero left shows that the planned failure was really used, so the exception came from the
    // copy.
    EXPECT_EQ(memory.failuresLeft(), 0);
    EXPECT_EQ(call.status, kUntouched);
    EXPECT_EQ(call.formats, reinterpret_cast<uint32_t*>(static_cast<uintptr_t>(kUntouched)));
    EXPECT_EQ(call.count, 0xA5);
}

TEST_F(ProtocolTest, DisconnectReleasesEveryWaiter) {
    connect();
    Blocking& a = dropStart(1);
    Blocking& b = dropStart(2);
    // Both messages must be out before the disconnect; otherwise it could run before the second
    // request entered the table, which is a different case with its own test.
    ASSERT_EQ(channel.waitForSent(2).size(), 2u);
    EXPECT_EQ(protocol->PendingCount(), 2u);
    protocol->OnDisconnect();
    ASSERT_TRUE(a.finishedWithin(5s));
    ASSERT_TRUE(b.finishedWithin(5s));
    EXPECT_FALSE(a.done.get());
    EXPECT_FALSE(b.done.get());
    EXPECT_EQ(a.effect, kUntouched);
    EXPECT_EQ(b.result, kUntouched);
    EXPECT_EQ(protocol->PendingCount(), 0u);
}

// The disconnect is held after it cleared the flag, the channel opens again, and only then is the waiter
// woken: it finds the protocol enabled, but no reply, so it must still fail.
TEST_F(ProtocolTest, ARequestReleasedByADisconnectFailsEvenWhenItWakesAfterTheNextOpen) {
    connect();
    Blocking& call = dropStart();
    ASSERT_EQ(channel.waitForSent(1).size(), 1u);
    std::future<void> disconnect;
    {
        // Holds the disconnect between its two steps: it clears the flag without this mutex, then
        // needs it to release the waiters.
        std::lock_guard table(DNDProtocolTestAccess::pendingMutex(*protocol));
        disconnect = std::async(std::launch::async, [this] { protocol->OnDisconnect(); });
        // Without this wait OnConnect could run first, and the disconnect would then clear the
        // flag after it.
        ASSERT_TRUE(becomes([&] { return !DNDProtocolTestAccess::enabled(*protocol); }));
        protocol->OnConnect();
    }
    ASSERT_EQ(disconnect.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(call.finishedWithin(5s));
    EXPECT_FALSE(call.done.get()) << "a released request came back as a success";
    EXPECT_EQ(call.effect, kUntouched);
}

// A disconnect that runs after a request passed its enabled test but before it entered the table
// releases it too: it sends nothing and does not wait.
TEST_F(ProtocolTest, ADisconnectBetweenTheEnabledTestAndTheInsertionReleasesTheRequest) {
    connect();
    std::future<void> disconnect;
    Blocking* call = nullptr;
    {
        // Stops the request at the door of the table: it can pass its enabled test and take a
        // number, but not insert itself.
        std::lock_guard table(DNDProtocolTestAccess::pendingMutex(*protocol));
        // The request takes its number after its enabled test: two probes that are not 2 apart saw it.
        uint32_t last = protocol->GetNextSequenceNumber();
        call = &dropStart();
        ASSERT_TRUE(becomes([&] {
            // Each probe takes a number itself. With the last probe at 5, the next gives 7 if
            // nobody came between; if the request took 7, it gives 9 and the loop ends.
            const uint32_t next = protocol->GetNextSequenceNumber();
            const bool passed = next != last + 2;
            last = next;
            return passed;
        })) << "the request never passed its enabled test";
        disconnect = std::async(std::launch::async, [this] { protocol->OnDisconnect(); });
        // The mutex is given up only once the flag is cleared. Either thread may then get the
        // table first, and the request must be released without sending in both orders.
        ASSERT_TRUE(becomes([&] { return !DNDProtocolTestAccess::enabled(*protocol); }));
    }
    ASSERT_EQ(disconnect.wait_for(5s), std::future_status::ready);
    ASSERT_TRUE(call->finishedWithin(5s)) << "the request waits for a reply after the disconnect";
    EXPECT_FALSE(call->done.get());
    EXPECT_TRUE(channel.messages().empty()) << "sent after the disconnect";
    EXPECT_EQ(protocol->PendingCount(), 0u);
}

// On a thread of a single-threaded apartment the wait serves COM calls; when it fails, its text names
// the call that failed.
HRESULT WINAPI failingCoWait(DWORD, DWORD, ULONG, LPHANDLE, LPDWORD) {
    return E_OUTOFMEMORY;
}

TEST_F(ProtocolTest, AFailedApartmentWaitNamesItsCall) {
    connect();
    // Redirects the import of this executable for the rest of the test. It is declared before the
    // future, so the thread is joined before the patch is undone.
    ImportPatch wait(GetModuleHandleW(nullptr), "ole32.dll", "CoWaitForMultipleHandles",
                     reinterpret_cast<const void*>(&failingCoWait));
    ASSERT_TRUE(wait.active());
    auto call = std::async(std::launch::async, [this] {
        // The apartment belongs to this thread alone, which is why the request runs here and not
        // on the test's own thread. The exception is caught before CoUninitialize, so the two
        // calls stay paired, and its text leaves through the future.
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        std::string text;
        uint32_t effect = 0, result = 0;
        try {
            protocol->DropStart(&channel, 1, 0, 0, 0, 1, &effect, &result);
        } catch (const std::runtime_error& e) {
            text = e.what();
        }
        CoUninitialize();
        return text;
    });
    ASSERT_EQ(call.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(call.get(), "CoWaitForMultipleHandles failed!");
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
    // The entry is made before the send, so a send that throws has to take it out again; a stale
    // one would stay in the table with nobody waiting on it.
    EXPECT_EQ(protocol->PendingCount(), 0u);
}

// The delivering thread is the one that would bring the reply, so a wait on it could not end. The
// request returns false before it takes a number, sends or enters the table, and the later message
// is therefore 2 past the first.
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

// Callbacks are registered and the negotiated list is replaced on some threads while commands are
// delivered and the features read on others: every list stays whole and every callback is called.
TEST_F(ProtocolTest, ListsStayWholeUnderConcurrentChangeAndUse) {
    constexpr int kRounds = 1000;
    std::atomic<int> dragStarts{0};
    std::atomic<int> connected{0};
    std::atomic<bool> torn{false};
    const uint32_t formats[] = {1, 2, 3};
    const auto dragStart = buildDragStart(77, 1, 0, 0, 0, 1, 3, formats);
    const auto full = caps({1, 2, 3, 4, 5, 6, 7});
    const auto part = caps({1, 2, 3});
    const auto com = buildCapsMessage(DNDCommandId::Com, 102, full.data(), 7);
    const auto partCom = buildCapsMessage(DNDCommandId::Com, 104, part.data(), 3);
    // A list with features 1 to 3 is in place before the threads start, so a reader that finds
    // feature 1 or 2 missing has not just looked too early.
    receiveCom(part);
    StressThreads threads;
    threads.run([&] {
        for (int i = 0; i < kRounds; ++i) {
            protocol->AddDragStartCallback([&](uint32_t, uint64_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                               uint8_t, const uint32_t*) { ++dragStarts; });
            protocol->AddConnectedCallback([&] { ++connected; });
        }
    });
    threads.run([&] {
        for (int i = 0; i < kRounds; ++i) {
            _DND_DRAGSTART view(dragStart.data(), dragStart.size());
            protocol->OnCommand(&channel, &view);
        }
    });
    threads.run([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Alternates the full and the short list, so readers keep meeting a replacement in
            // progress.
            const auto& message = i % 2 == 0 ? com : partCom;
            _DND_COM view(message.data(), message.size());
            protocol->OnCommand(&channel, &view);
        }
    });
    threads.run([&] {
        for (int i = 0; i < kRounds * 4; ++i) {
            // One list or the other, each read whole: features 1 to 3 are in both, 7 only in the full one.
            if (protocol->IsSupported().first && !protocol->IsFunctionSupported(1)) torn = true;
            // The two calls may see different lists, but feature 2 is in both, so its absence
            // alone already points to a broken read.
            if (!protocol->IsFunctionSupported(2) && protocol->IsFunctionSupported(7)) torn = true;
        }
    });
    // The wait is bounded, because a damaged list could keep a thread going round for ever.
    ASSERT_TRUE(threads.finishWithin(30s)) << "a thread is stuck in a corrupted list";
    EXPECT_FALSE(torn.load());
    // One more of each reaches every callback registered.
    const int before = dragStarts.load();
    _DND_DRAGSTART view(dragStart.data(), dragStart.size());
    protocol->OnCommand(&channel, &view);
    // The count during the race depends on how many callbacks were registered at each delivery.
    // One more delivery afterwards must add exactly 1000, one for each registration, or some were
    // lost.
    EXPECT_EQ(dragStarts.load() - before, kRounds);
    const int connectedBefore = connected.load();
    receiveCom(full);
    EXPECT_EQ(connected.load() - connectedBefore, kRounds);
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
    // The callback runs inside this call, so the captured values can be checked right after it.
    protocol->OnCommand(&channel, &view);
    EXPECT_EQ(seenSeq, 77u);
    EXPECT_EQ(seenCount, 3);
    // The format list starts after the 36 fixed bytes of a DragStart and is not copied. A callback
    // that needs it after returning has to make its own copy.
    EXPECT_EQ(seen, message.data() + 36);
}

} // namespace
