#pragma once
// The drag-and-drop protocol engine: capability handshake, received commands to the registered
// callbacks, senders of every command, and the two blocking requests paired with their replies.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "channel/Event.h"
#include "channel/wire/WireRecords.h"
#include "diagnostics/Mutex.h"
#include "diagnostics/Singleton.h"
#include "protocol/GuardedList.h"
#include "protocol/IDNDProtocol.h"

class DNDProtocolFactory;

class DNDProtocol final : public IDNDProtocol, private Singleton<DNDProtocol> {
public:
    void OnUnknownCommand(IDNDVirtualChannel* channel, const uint8_t* data, uint16_t length) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_DRAGCOMPLETE* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_SENDFEEDBACK* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_DROPSTARTREPLY* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_DROPSTART* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_DRAGCANCEL* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_DRAGSTART* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_POTENTIALDRAG* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_REGISTERFORMATREPLY* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_REGISTERFORMAT* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_COM* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_ACK* record) override;
    void OnCommand(IDNDVirtualChannel* channel, const _DND_SYN* record) override;

    void OnConnect() override;
    void OnDisconnect() override;
    void AddConnectedCallback(ConnectedCallback callback) override;
    void AddRegisterFormatCallback(RegisterFormatCallbackFn callback) override;
    void AddPotentialDragCallback(PotentialDragCallbackFn callback) override;
    void AddDragStartCallback(DragStartCallbackFn callback) override;
    void AddDragCancelCallback(DragCancelCallbackFn callback) override;
    void AddDropStartCallback(DropStartCallbackFn callback) override;
    void AddSendFeedbackCallback(SendFeedbackCallbackFn callback) override;
    void AddDragCompleteCallback(DragCompleteCallbackFn callback) override;
    void Syn(IDNDVirtualChannel* channel) override;
    void Ack(IDNDVirtualChannel* channel, const CapabilityEntry* entries, uint8_t count) override;
    void Com(IDNDVirtualChannel* channel, const CapabilityEntry* entries, uint8_t count) override;
    // The first member tells whether the negotiation covers what is needed; DND_IsSupported
    // combines it with the registry policies and ignores the second.
    std::pair<bool, uint32_t> IsSupported() override;

    // Blocks until the reply or a disconnect. The out-arguments are written only when it returns
    // true, and *outFormats is then null or a malloc block that the caller must free.
    bool RegisterFormat(IDNDVirtualChannel* channel, uint8_t count, const uint32_t* formats,
                        uint32_t* outStatus, uint32_t** outFormats, uint8_t* outCount) override;
    // The Impl senders take the number as an argument, so a blocking request can be in the pending
    // table under that number before its message leaves.
    void RegisterFormatImpl(IDNDVirtualChannel* channel, uint32_t seq, uint8_t count,
                            const uint32_t* formats) override;
    // Here seq is the number received with the request, not a new one: the asking side finds its
    // waiting context by it.
    void RegisterFormatReply(IDNDVirtualChannel* channel, uint32_t seq, uint32_t status, uint8_t count,
                             const uint32_t* formats) override;
    // The bool senders report two kinds of refusal differently: a feature that was not negotiated
    // throws DNDEx, while a disabled engine returns false.
    bool PotentialDrag(IDNDVirtualChannel* channel) override;
    void PotentialDragImpl(IDNDVirtualChannel* channel, uint32_t seq) override;
    bool DragStart(IDNDVirtualChannel* channel, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y,
                   uint32_t effect, uint8_t count, const uint32_t* formats) override;
    void DragStartImpl(IDNDVirtualChannel* channel, uint32_t seq, uint64_t object, uint32_t keyState,
                       uint32_t x, uint32_t y, uint32_t effect, uint8_t count,
                       const uint32_t* formats) override;
    bool DragCancel(IDNDVirtualChannel* channel) override;
    void DragCancelImpl(IDNDVirtualChannel* channel, uint32_t seq) override;
    // Blocks like RegisterFormat, and leaves both out-arguments untouched when it returns false.
    bool DropStart(IDNDVirtualChannel* channel, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y,
                   uint32_t effect, uint32_t* outEffect, uint32_t* outResult) override;
    void DropStartImpl(IDNDVirtualChannel* channel, uint32_t seq, uint64_t object, uint32_t keyState,
                       uint32_t x, uint32_t y, uint32_t effect) override;
    void DropStartReply(IDNDVirtualChannel* channel, uint32_t seq, uint32_t effect, uint32_t result) override;
    bool SendFeedback(IDNDVirtualChannel* channel, uint32_t effect) override;
    void SendFeedbackImpl(IDNDVirtualChannel* channel, uint32_t seq, uint32_t effect) override;
    bool DragComplete(IDNDVirtualChannel* channel, uint64_t object, uint32_t effect,
                      uint32_t result) override;
    void DragCompleteImpl(IDNDVirtualChannel* channel, uint32_t seq, uint64_t object, uint32_t effect,
                          uint32_t result) override;

    bool IsFunctionSupported(uint8_t featureId) const;
    // Public because the file-local sendOneWay helper, which is no member, draws its numbers here.
    uint32_t GetNextSequenceNumber();
    // A snapshot taken under the lock; the count may change as soon as it is returned.
    std::size_t PendingCount() const;

    // One waiting blocking request, shared by the waiting caller and the table.
    struct command_ctx_t {
        explicit command_ctx_t(DNDCommandId replyKind);
        uint64_t creationTime;
        Event event{false, false};
        // Filled for a RegisterFormat request, together with formats; a DropStart request reads
        // effect and result instead.
        uint32_t status = 0;
        // Null until a reply is stored. RegisterFormat dereferences it once replied is true, so
        // the store function for that reply kind has to assign a vector, even for an empty list.
        std::shared_ptr<std::vector<uint32_t>> formats;
        uint32_t effect = 0;
        uint32_t result = 0;
        // Which reply completes it, and whether one did; both read and written under pendingMutex.
        DNDCommandId replyKind;
        // A disconnect wakes the waiter as well, so the event alone does not prove that an answer
        // came; this flag tells the two apart.
        bool replied = false;
    };

private:
    friend class Singleton<DNDProtocol>;
    friend class DNDProtocolFactory;
    friend struct DNDProtocolTestAccess; // unit tests make fresh engines of their own
    DNDProtocol();
    ~DNDProtocol() = default;

    // Throws DNDEx with code 6, the value of DND_RESULT_NOT_SUPPORTED, when the feature is not
    // available.
    void requireFeature(DNDFeatureId feature) const;
    void sendMessage(IDNDVirtualChannel* channel, const std::vector<uint8_t>& message);
    void sendCaps(IDNDVirtualChannel* channel, DNDCommandId id, const char* name,
                  const CapabilityEntry* entries, uint8_t count);
    // Takes the context of `seq` when it waits for a reply of `kind`, and lets `store` fill it.
    void completeRequest(uint32_t seq, DNDCommandId kind, const char* name,
                         const std::function<void(command_ctx_t&)>& store);
    // Writes seq only when it accepts the request; a null return means that nothing was put in the
    // table.
    std::shared_ptr<command_ctx_t> beginBlocking(const char* name, DNDCommandId replyKind, uint32_t& seq);
    // True when a reply of the right kind was stored, false when the wait ended without one.
    bool awaitReply(const std::shared_ptr<command_ctx_t>& context);
    // Registers the request, sends it through `send` and waits; the context when its reply came, null
    // when it was refused or released by a disconnect.
    std::shared_ptr<command_ctx_t> blockingRequest(const char* name, DNDCommandId replyKind,
                                                   const std::function<void(uint32_t seq)>& send);

    GuardedList<ConnectedCallback> connectedCallbacks;
    GuardedList<RegisterFormatCallbackFn> registerFormatCallbacks;
    GuardedList<PotentialDragCallbackFn> potentialDragCallbacks;
    GuardedList<DragStartCallbackFn> dragStartCallbacks;
    GuardedList<DragCancelCallbackFn> dragCancelCallbacks;
    GuardedList<DropStartCallbackFn> dropStartCallbacks;
    GuardedList<SendFeedbackCallbackFn> sendFeedbackCallbacks;
    GuardedList<DragCompleteCallbackFn> dragCompleteCallbacks;
    mutable Mutex pendingMutex;
    // Keyed by sequence number. The waiting caller holds a second reference, so erasing an entry
    // does not destroy the context it is about to read.
    std::map<uint32_t, std::shared_ptr<command_ctx_t>> pendingCommands;
    GuardedList<CapabilityEntry> negotiatedCapabilities;
    // Atomic because senders test it without a lock. beginBlocking tests it a second time under
    // pendingMutex before it adds an entry.
    std::atomic<bool> enabled{false};
};
