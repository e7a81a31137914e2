// The protocol engine: capability handshake and the received commands.
#include "protocol/DNDProtocol.h"

#include <algorithm>
#include <mutex>

#include "channel/Factories.h"
#include "channel/wire/Builders.h"
#include "channel/wire/Capabilities.h"
#include "diagnostics/Trace.h"
#include "diagnostics/Tracer.h"

namespace {

// The features this side offers, sorted by the protocol's constructor.
std::vector<CapabilityEntry> ownCapabilities = {
    {DND_FEATURE_REGISTER_FORMAT, {0, 0}}, {DND_FEATURE_POTENTIAL_DRAG, {0, 0}},
    {DND_FEATURE_DRAG_START, {0, 0}},      {DND_FEATURE_DRAG_CANCEL, {0, 0}},
    {DND_FEATURE_DROP_START, {0, 0}},      {DND_FEATURE_SEND_FEEDBACK, {0, 0}},
    {DND_FEATURE_DRAG_COMPLETE, {0, 0}},
};

// Starts at 1 and advances by 2, so the numbers handed out are odd.
std::atomic<uint32_t> sequenceCounter{1};

// Compares the identifier only; the other values in an entry play no part.
bool hasFeature(const std::vector<CapabilityEntry>& list, uint8_t featureId) {
    return std::any_of(list.begin(), list.end(), [&](const CapabilityEntry& e) { return e.id == featureId; });
}

// Runs the callbacks one after another on the calling thread, so a slow callback delays the ones
// after it and the message handler itself. The arguments are passed on as lvalues rather than
// forwarded, so one callback cannot move a value away from the next.
template <class List, class... Args> void callEach(const List& list, Args... args) {
    for (const auto& callback : list.snapshot())
        callback(args...);
}

} // namespace

IDNDProtocol* DNDProtocolFactory::create() {
    return Singleton<DNDProtocol>::GetInstance();
}

// Syn and the Syn handler read this shared list without a lock, which holds only as long as
// nothing changes it after construction.
DNDProtocol::DNDProtocol() {
    std::sort(ownCapabilities.begin(), ownCapabilities.end());
}

// The atomic step gives concurrent senders different numbers: 1, 3, 5 and so on. Wrapping past
// 0xFFFFFFFF leads back to 1, so the numbers stay odd and 0 is not produced.
uint32_t DNDProtocol::GetNextSequenceNumber() {
    return sequenceCounter.fetch_add(2);
}

// Answers from the list agreed in the handshake, not from what this side offers, so a feature in
// ownCapabilities can still be reported as unsupported.
bool DNDProtocol::IsFunctionSupported(uint8_t featureId) const {
    return hasFeature(negotiatedCapabilities.snapshot(), featureId);
}

// All or nothing: the number is 1 only if all seven features were negotiated. If feature 5 alone
// is missing, the result is {false, 0}.
std::pair<bool, uint32_t> DNDProtocol::IsSupported() {
    static const uint8_t required[] = {1, 2, 3, 7, 4, 5, 6};
    // One copy of the negotiated list answers all seven.
    const std::vector<CapabilityEntry> negotiated = negotiatedCapabilities.snapshot();
    bool all = std::all_of(std::begin(required), std::end(required),
                           [&](uint8_t id) { return hasFeature(negotiated, id); });
    return {all, all ? 1u : 0u};
}

void DNDProtocol::OnConnect() {
    enabled = true;
}

// Releases whoever waits for a reply that will not come now. The events are set without filling in
// any result field, so waking up does not by itself mean that a reply arrived.
void DNDProtocol::OnDisconnect() {
    enabled = false;
    // Held from the first event to the clear, so that a command added under the same mutex cannot
    // slip in between and be dropped without its event being set.
    std::lock_guard lock(pendingMutex);
    for (auto& [seq, context] : pendingCommands)
        context->event.set();
    pendingCommands.clear();
}

// Connected callbacks run when the peer's Com arrives; the other lists below run when the matching
// command is received.
void DNDProtocol::AddConnectedCallback(ConnectedCallback callback) {
    connectedCallbacks.add(std::move(callback));
}
void DNDProtocol::AddRegisterFormatCallback(RegisterFormatCallbackFn callback) {
    registerFormatCallbacks.add(std::move(callback));
}
void DNDProtocol::AddPotentialDragCallback(PotentialDragCallbackFn callback) {
    potentialDragCallbacks.add(std::move(callback));
}
void DNDProtocol::AddDragStartCallback(DragStartCallbackFn callback) {
    dragStartCallbacks.add(std::move(callback));
}
void DNDProtocol::AddDragCancelCallback(DragCancelCallbackFn callback) {
    dragCancelCallbacks.add(std::move(callback));
}
void DNDProtocol::AddDropStartCallback(DropStartCallbackFn callback) {
    dropStartCallbacks.add(std::move(callback));
}
void DNDProtocol::AddSendFeedbackCallback(SendFeedbackCallbackFn callback) {
    sendFeedbackCallbacks.add(std::move(callback));
}
void DNDProtocol::AddDragCompleteCallback(DragCompleteCallbackFn callback) {
    dragCompleteCallbacks.add(std::move(callback));
}

// The channel takes a 16-bit length, so a message must not exceed 65,535 bytes; the cast would
// drop the higher bits.
void DNDProtocol::sendMessage(IDNDVirtualChannel* channel, const std::vector<uint8_t>& message) {
    channel->Send(message.data(), static_cast<uint16_t>(message.size()));
}

// Shared by the three handshake messages, each of which takes a fresh sequence number instead of
// repeating the one it answers.
void DNDProtocol::sendCaps(IDNDVirtualChannel* channel, DNDCommandId id, const char* name,
                           const CapabilityEntry* entries, uint8_t count) {
    uint32_t seq = GetNextSequenceNumber();
    // Lives until the end of the method, so the traced time covers both building and sending the
    // message.
    Tracer tracer("%s, seq = %d", name, static_cast<int>(seq));
    sendMessage(channel, buildCapsMessage(id, seq, entries, count));
}

void DNDProtocol::Syn(IDNDVirtualChannel* channel) {
    sendCaps(channel, DNDCommandId::Syn, "DNDProtocol::Syn", ownCapabilities.data(),
             static_cast<uint8_t>(ownCapabilities.size()));
}

void DNDProtocol::Ack(IDNDVirtualChannel* channel, const CapabilityEntry* entries, uint8_t count) {
    sendCaps(channel, DNDCommandId::Ack, "DNDProtocol::Ack", entries, count);
}

void DNDProtocol::Com(IDNDVirtualChannel* channel, const CapabilityEntry* entries, uint8_t count) {
    sendCaps(channel, DNDCommandId::Com, "DNDProtocol::Com", entries, count);
}

void DNDProtocol::OnUnknownCommand(IDNDVirtualChannel*, const uint8_t*, uint16_t) {
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::Protocol, 10, traceMessage);
}

// First handshake step on the answering side: replies with what both sides have in common. Nothing
// is stored as negotiated yet; that happens when the peer confirms with Com.
void DNDProtocol::OnCommand(IDNDVirtualChannel* channel, const _DND_SYN* record) {
    std::vector<CapabilityEntry> received = record->entries();
    std::vector<CapabilityEntry> reply =
        intersectCapabilities(ownCapabilities, received.data(), received.size());
    Ack(channel, reply.data(), static_cast<uint8_t>(reply.size()));
}

// Second step, on the side that sent Syn: the peer's Ack already holds the common list, so it is
// adopted unchanged and echoed in Com, leaving both sides with the same entries.
void DNDProtocol::OnCommand(IDNDVirtualChannel* channel, const _DND_ACK* record) {
    std::vector<CapabilityEntry> received = record->entries();
    // Stored before Com goes out, so the list is in place before the peer can react to the
    // confirmation.
    negotiatedCapabilities.replace(received);
    Com(channel, received.data(), static_cast<uint8_t>(received.size()));
}

// Last step, on the side that sent Ack. The list is replaced before the callbacks run, so a
// connected callback can already rely on IsFunctionSupported and IsSupported.
void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_COM* record) {
    negotiatedCapabilities.replace(record->entries());
    callEach(connectedCallbacks);
}

void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_DRAGCOMPLETE* record) {
    callEach(dragCompleteCallbacks, record->sequence(), record->object(), record->effect(), record->result());
}

void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_SENDFEEDBACK* record) {
    callEach(sendFeedbackCallbacks, record->sequence(), record->effect());
}

// The sequence number is handed on because a drop-start reply is matched to its request by that
// number.
void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_DROPSTART* record) {
    callEach(dropStartCallbacks, record->sequence(), record->object(), record->keyState(), record->x(),
             record->y(), record->effect());
}

void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_DRAGCANCEL* record) {
    callEach(dragCancelCallbacks, record->sequence());
}

// The format lists handed to callbacks point into the received message; they are valid only for the
// length of the call.
void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_DRAGSTART* record) {
    callEach(dragStartCallbacks, record->sequence(), record->object(), record->keyState(), record->x(),
             record->y(), record->effect(), record->count(),
             reinterpret_cast<const uint32_t*>(record->formatsData()));
}

void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_POTENTIALDRAG* record) {
    callEach(potentialDragCallbacks, record->sequence());
}

void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_REGISTERFORMAT* record) {
    // The count is the number of 32-bit identifiers behind the pointer; a callback that needs them
    // later must copy them.
    callEach(registerFormatCallbacks, record->sequence(), record->count(),
             reinterpret_cast<const uint32_t*>(record->formatsData()));
}

// Finishes a pending request, found by the reply's sequence number. The lambda captures the record
// by reference, so it must run before this handler returns and must not be kept.
void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_REGISTERFORMATREPLY* record) {
    completeRequest(record->sequence(), DNDCommandId::RegisterFormatReply, "DNDProtocol::RegisterFormatReply",
                    [&](command_ctx_t& context) {
                        // The formats go into a vector of their own, because the requester may
                        // read them after the received message is gone.
                        context.formats = std::make_shared<std::vector<uint32_t>>(record->formats());
                        context.status = record->status();
                    });
}

// Works like the format reply above, but effect and result are plain values, so nothing has to be
// allocated.
void DNDProtocol::OnCommand(IDNDVirtualChannel*, const _DND_DROPSTARTREPLY* record) {
    completeRequest(record->sequence(), DNDCommandId::DropStartReply, "DNDProtocol::DropStartReply",
                    [&](command_ctx_t& context) {
                        context.effect = record->effect();
                        context.result = record->result();
                    });
}
