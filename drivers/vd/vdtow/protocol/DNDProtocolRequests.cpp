// The protocol's senders: one-way requests, replies, and the two blocking requests that wait for
// the reply of their own kind or a disconnect.
#include <objbase.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "channel/DNDEx.h"
#include "channel/DNDVirtualChannel.h"
#include "channel/wire/Builders.h"
#include "channel/wire/RecordTable.h"
#include "diagnostics/Trace.h"
#include "diagnostics/Tracer.h"
#include "protocol/DNDProtocol.h"

namespace {

// Gives the text for the exception of requireFeature. The first record with the feature decides,
// so when a request and its reply share a feature, the earlier table row supplies the words.
const char* featureRefusal(DNDFeatureId feature) {
    for (const RecordInfo& record : kRecordTable) {
        if (record.featureId == feature) return record.refusal;
    }
    return "Unsupported function!";
}

// Whole seconds of the wall clock, with the fraction cut off: 1.9 seconds after the epoch gives 1.
// The clock can be set back, so a difference of two stamps may be negative, which wraps in the
// unsigned type.
uint64_t GetTimestamp() {
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

// Removes a waiting request from the table when its send throws, so that a failed request leaves
// nothing behind for a stray reply to complete.
class PendingRemoval {
public:
    PendingRemoval(Mutex& mutex, std::map<uint32_t, std::shared_ptr<DNDProtocol::command_ctx_t>>& table,
                   uint32_t seq)
        : mutex(mutex), table(table), seq(seq) {}
    ~PendingRemoval() {
        if (!armed) return;
        std::lock_guard lock(mutex);
        table.erase(seq);
    }
    PendingRemoval(const PendingRemoval&) = delete;
    PendingRemoval& operator=(const PendingRemoval&) = delete;
    void dismiss() { armed = false; }

private:
    Mutex& mutex;
    std::map<uint32_t, std::shared_ptr<DNDProtocol::command_ctx_t>>& table;
    uint32_t seq;
    bool armed = true;
};

// A thread in a single-threaded apartment must keep serving calls into its objects while it waits
// (the server reads a dropped object that lives on the waiting thread), so it waits pumping.
bool waitForever(Event& event) {
    APTTYPE type;
    APTTYPEQUALIFIER qualifier;
    // The apartment query fails on a thread where COM is not initialised; such a thread, like one
    // in a multithreaded apartment, takes the plain wait below.
    if (SUCCEEDED(CoGetApartmentType(&type, &qualifier)) &&
        (type == APTTYPE_STA || type == APTTYPE_MAINSTA)) {
        HANDLE handle = event.native();
        DWORD index = 0;
        // With one handle and no timeout, a successful wait ends with index 0. Incoming COM calls
        // are dispatched inside this call, so other code of this thread may run before it returns.
        HRESULT hr = CoWaitForMultipleHandles(0, INFINITE, 1, &handle, &index);
        if (FAILED(hr)) throw std::runtime_error("CoWaitForMultipleHandles failed!");
        return hr == S_OK && index == 0;
    }
    return event.wait(INFINITE);
}

} // namespace

// The expected reply kind is set before the context enters the table, so no reply can meet a
// context without one.
DNDProtocol::command_ctx_t::command_ctx_t(DNDCommandId kind)
    : creationTime(GetTimestamp()), replyKind(kind) {}

// The senders call this first, so a refused request draws no sequence number and leaves no pending
// entry.
void DNDProtocol::requireFeature(DNDFeatureId feature) const {
    if (!IsFunctionSupported(feature)) throw DNDEx(featureRefusal(feature), 6);
}

std::size_t DNDProtocol::PendingCount() const {
    std::lock_guard lock(pendingMutex);
    return pendingCommands.size();
}

// A number that is not in the table is ignored without a trace. This covers a second reply to the
// same request, since the first one erased the entry, and a reply that comes after its request was
// given up.
void DNDProtocol::completeRequest(uint32_t seq, DNDCommandId kind, const char* name,
                                  const std::function<void(command_ctx_t&)>& store) {
    // Held from the lookup to the erase, so two replies with one number cannot both complete it.
    // The store function runs under this lock too and must not call back into anything that takes
    // pendingMutex.
    std::lock_guard lock(pendingMutex);
    auto found = pendingCommands.find(seq);
    if (found == pendingCommands.end()) return;
    command_ctx_t& context = *found->second;
    // A reply of the other kind must not turn a waiting request into a success with zeros.
    if (context.replyKind != kind) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Protocol, 12, traceMessage_su, name, seq);
        // The entry stays in the table, so the request goes on waiting for the right reply.
        return;
    }
    // The order matters: the values and the replied flag are in place before the event wakes the
    // waiter, and the entry is erased last because context refers to the object it holds. A waiter
    // that wakes early still blocks on pendingMutex in awaitReply until all of this is done.
    store(context);
    context.replied = true;
    context.event.set();
    pendingCommands.erase(found);
}

// ---- one-way requests -------------------------------------------------------------------------

namespace {
// Common path of the five one-way requests. True means that impl returned without throwing, not
// that the other side handled the message; an exception from impl passes through to the caller.
// The flag comes in as a parameter because it is private to the engine.
template <class Impl>
bool sendOneWay(DNDProtocol& protocol, const char* name, const std::atomic<bool>& enabled, Impl&& impl) {
    // Tested before a number is drawn, so calls on a disabled engine use up no sequence numbers.
    if (!enabled.load()) return false;
    uint32_t seq = protocol.GetNextSequenceNumber();
    Tracer tracer("%s, seq = %d", name, static_cast<int>(seq));
    impl(seq);
    return true;
}
} // namespace

// The feature is tested before the enabled state, so an unsupported request throws even when a
// disabled engine would have returned false.
bool DNDProtocol::PotentialDrag(IDNDVirtualChannel* channel) {
    requireFeature(DND_FEATURE_POTENTIAL_DRAG);
    return sendOneWay(*this, "DNDProtocol::PotentialDrag", enabled,
                      [&](uint32_t seq) { PotentialDragImpl(channel, seq); });
}

// Checks the feature again because this method is public and can be called directly with a number
// of the caller's choice.
void DNDProtocol::PotentialDragImpl(IDNDVirtualChannel* channel, uint32_t seq) {
    requireFeature(DND_FEATURE_POTENTIAL_DRAG);
    sendMessage(channel, buildPotentialDrag(seq));
}

bool DNDProtocol::DragStart(IDNDVirtualChannel* channel, uint64_t object, uint32_t keyState, uint32_t x,
                            uint32_t y, uint32_t effect, uint8_t count, const uint32_t* formats) {
    requireFeature(DND_FEATURE_DRAG_START);
    // Capturing by reference is enough here: sendOneWay runs the lambda before it returns, while
    // the arguments still exist.
    return sendOneWay(*this, "DNDProtocol::DragStart", enabled, [&](uint32_t seq) {
        DragStartImpl(channel, seq, object, keyState, x, y, effect, count, formats);
    });
}

void DNDProtocol::DragStartImpl(IDNDVirtualChannel* channel, uint32_t seq, uint64_t object, uint32_t keyState,
                                uint32_t x, uint32_t y, uint32_t effect, uint8_t count,
                                const uint32_t* formats) {
    requireFeature(DND_FEATURE_DRAG_START);
    sendMessage(channel, buildDragStart(seq, object, keyState, x, y, effect, count, formats));
}

// Adds nothing to the pending table, so it does not wait for any answer and can be called on the
// thread that delivers channel data.
bool DNDProtocol::DragCancel(IDNDVirtualChannel* channel) {
    requireFeature(DND_FEATURE_DRAG_CANCEL);
    return sendOneWay(*this, "DNDProtocol::DragCancel", enabled,
                      [&](uint32_t seq) { DragCancelImpl(channel, seq); });
}

void DNDProtocol::DragCancelImpl(IDNDVirtualChannel* channel, uint32_t seq) {
    requireFeature(DND_FEATURE_DRAG_CANCEL);
    sendMessage(channel, buildDragCancel(seq));
}

bool DNDProtocol::SendFeedback(IDNDVirtualChannel* channel, uint32_t effect) {
    requireFeature(DND_FEATURE_SEND_FEEDBACK);
    return sendOneWay(*this, "DNDProtocol::SendFeedback", enabled,
                      [&](uint32_t seq) { SendFeedbackImpl(channel, seq, effect); });
}

void DNDProtocol::SendFeedbackImpl(IDNDVirtualChannel* channel, uint32_t seq, uint32_t effect) {
    requireFeature(DND_FEATURE_SEND_FEEDBACK);
    sendMessage(channel, buildSendFeedback(seq, effect));
}

bool DNDProtocol::DragComplete(IDNDVirtualChannel* channel, uint64_t object, uint32_t effect,
                               uint32_t result) {
    requireFeature(DND_FEATURE_DRAG_COMPLETE);
    return sendOneWay(*this, "DNDProtocol::DragComplete", enabled,
                      [&](uint32_t seq) { DragCompleteImpl(channel, seq, object, effect, result); });
}

void DNDProtocol::DragCompleteImpl(IDNDVirtualChannel* channel, uint32_t seq, uint64_t object,
                                   uint32_t effect, uint32_t result) {
    requireFeature(DND_FEATURE_DRAG_COMPLETE);
    sendMessage(channel, buildDragComplete(seq, object, effect, result));
}

// ---- replies: sent whatever the enabled state, with the number of the request they answer --------

void DNDProtocol::RegisterFormatReply(IDNDVirtualChannel* channel, uint32_t seq, uint32_t status,
                                      uint8_t count, const uint32_t* formats) {
    // The reply has no feature of its own; it depends on the one that covers the request.
    requireFeature(DND_FEATURE_REGISTER_FORMAT);
    Tracer tracer("%s, seq = %d", "DNDProtocol::RegisterFormatReply", static_cast<int>(seq));
    sendMessage(channel, buildRegisterFormatReply(seq, status, count, formats));
}

void DNDProtocol::DropStartReply(IDNDVirtualChannel* channel, uint32_t seq, uint32_t effect,
                                 uint32_t result) {
    // As with the format reply, a missing feature throws, and as the method returns nothing, that
    // exception is how a refusal reaches the caller.
    requireFeature(DND_FEATURE_DROP_START);
    Tracer tracer("%s, seq = %d", "DNDProtocol::DropStartReply", static_cast<int>(seq));
    sendMessage(channel, buildDropStartReply(seq, effect, result));
}

// ---- blocking requests ------------------------------------------------------------------------

// The reply is handled on the thread that delivers channel data; a request made on that thread could
// only ever be released by a disconnect, so it is refused at once.
std::shared_ptr<DNDProtocol::command_ctx_t>
DNDProtocol::beginBlocking(const char* name, DNDCommandId replyKind, uint32_t& seq) {
    if (!enabled.load()) return nullptr;
    if (channel::isDeliveringThread()) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Protocol, 11, traceMessage_s, name);
        return nullptr;
    }
    // The number and the context are made before the lock is taken, which keeps the locked part
    // down to one test and one insertion.
    seq = GetNextSequenceNumber();
    auto context = std::make_shared<command_ctx_t>(replyKind);
    // The second test and the insertion share this lock, so no other holder of pendingMutex can
    // act between them and leave a fresh entry that nobody releases.
    std::lock_guard lock(pendingMutex);
    // A disconnect that ran since the test above has already released the table: do not wait.
    if (!enabled.load()) return nullptr;
    pendingCommands[seq] = context;
    return context;
}

// The result of the wait itself is not used; replied decides. Taking the lock before reading it
// makes sure that completeRequest has finished writing the context.
bool DNDProtocol::awaitReply(const std::shared_ptr<command_ctx_t>& context) {
    waitForever(context->event);
    std::lock_guard lock(pendingMutex);
    return context->replied;
}

std::shared_ptr<DNDProtocol::command_ctx_t>
DNDProtocol::blockingRequest(const char* name, DNDCommandId replyKind,
                             const std::function<void(uint32_t seq)>& send) {
    uint32_t seq = 0;
    // Registration comes before the send because the reply arrives on another thread and may be
    // there before send returns; with no entry yet it would be dropped and the caller would wait
    // on.
    auto context = beginBlocking(name, replyKind, seq);
    if (!context) return nullptr;
    Tracer tracer("%s, seq = %d, dispatching...", name, static_cast<int>(seq));
    tracer.LogNow(true);
    {
        // The inner scope limits the guard to the send. If send throws, the entry goes and the
        // exception reaches the caller without any waiting.
        PendingRemoval removal(pendingMutex, pendingCommands, seq);
        send(seq);
        removal.dismiss();
    }
    bool ok = awaitReply(context);
    tracer.Append("%s, seq = %d, unblocked", name, static_cast<int>(seq));
    // The shared pointer keeps the answer alive for the caller, although the entry has left the
    // table by now.
    return ok ? context : nullptr;
}

bool DNDProtocol::RegisterFormat(IDNDVirtualChannel* channel, uint8_t count, const uint32_t* formats,
                                 uint32_t* outStatus, uint32_t** outFormats, uint8_t* outCount) {
    requireFeature(DND_FEATURE_REGISTER_FORMAT);
    auto context = blockingRequest("DNDProtocol::RegisterFormat", DNDCommandId::RegisterFormatReply,
                                   [&](uint32_t seq) { RegisterFormatImpl(channel, seq, count, formats); });
    if (!context) return false;
    // Read without the lock: completeRequest took the context out of the table when it stored the
    // reply, so no later reply can reach it.
    const std::vector<uint32_t>& list = *context->formats;
    uint32_t* buffer = nullptr;
    // An empty reply gives a null buffer, which also avoids malloc(0), whose result may or may not
    // be null.
    if (!list.empty()) {
        // The block leaves through the C interface and is released there with std::free, so it has
        // to come from malloc and not from new. Three formats take 12 bytes.
        buffer = static_cast<uint32_t*>(std::malloc(list.size() * sizeof(uint32_t)));
        // Thrown before any out-argument is written, so the caller's variables keep their values.
        if (buffer == nullptr) throw std::bad_alloc();
        std::memcpy(buffer, list.data(), list.size() * sizeof(uint32_t));
    }
    *outStatus = context->status;
    *outFormats = buffer;
    *outCount = static_cast<uint8_t>(list.size());
    return true;
}

// Only sends. Called directly, it leaves no pending entry, so completeRequest would ignore the
// answer to that number.
void DNDProtocol::RegisterFormatImpl(IDNDVirtualChannel* channel, uint32_t seq, uint8_t count,
                                     const uint32_t* formats) {
    requireFeature(DND_FEATURE_REGISTER_FORMAT);
    sendMessage(channel, buildRegisterFormat(seq, count, formats));
}

bool DNDProtocol::DropStart(IDNDVirtualChannel* channel, uint64_t object, uint32_t keyState, uint32_t x,
                            uint32_t y, uint32_t effect, uint32_t* outEffect, uint32_t* outResult) {
    requireFeature(DND_FEATURE_DROP_START);
    // The reply kind given here must match the one passed to completeRequest for this answer; with
    // any other kind the request would stay blocked.
    auto context = blockingRequest("DNDProtocol::DropStart", DNDCommandId::DropStartReply, [&](uint32_t seq) {
        DropStartImpl(channel, seq, object, keyState, x, y, effect);
    });
    // Null covers a disabled engine, a call on the delivering thread and a disconnect during the
    // wait; the caller cannot tell them apart.
    if (!context) return false;
    *outEffect = context->effect;
    *outResult = context->result;
    return true;
}

void DNDProtocol::DropStartImpl(IDNDVirtualChannel* channel, uint32_t seq, uint64_t object, uint32_t keyState,
                                uint32_t x, uint32_t y, uint32_t effect) {
    requireFeature(DND_FEATURE_DROP_START);
    sendMessage(channel, buildDropStart(seq, object, keyState, x, y, effect));
}
