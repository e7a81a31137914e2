/*
 * Declares the abstract engine through which drag-and-drop messages are sent on a virtual channel
 * and incoming events are handed to registered callbacks. Callers add std::function callbacks,
 * then issue requests, which take no sequence number and answer a bool. The matching Impl and
 * Reply methods take the sequence number as a parameter and return nothing, so they can report
 * trouble only by throwing. The exports in DndRegistration.cpp reach the engine through the Add
 * methods, wrapping a C function and its context first.
 */
#pragma once
// The protocol engine as the channel driver and the exported interface see it.
#include <cstdint>
#include <functional>
#include <utility>

#include "channel/IDNDCommandDispatcher.h"

// A declaration is enough because the entries are passed by pointer here; code that reads their
// fields needs the full definition.
struct CapabilityEntry;

using ConnectedCallback = std::function<void()>;
using RegisterFormatCallbackFn = std::function<void(uint32_t seq, uint8_t count, const uint32_t* formats)>;
using PotentialDragCallbackFn = std::function<void(uint32_t seq)>;
using DragStartCallbackFn =
    std::function<void(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x, uint32_t y,
                       uint32_t effect, uint8_t count, const uint32_t* formats)>;
using DragCancelCallbackFn = std::function<void(uint32_t seq)>;
using DropStartCallbackFn = std::function<void(uint32_t seq, uint64_t object, uint32_t keyState, uint32_t x,
                                               uint32_t y, uint32_t effect)>;
using SendFeedbackCallbackFn = std::function<void(uint32_t seq, uint32_t effect)>;
using DragCompleteCallbackFn =
    std::function<void(uint32_t seq, uint64_t object, uint32_t effect, uint32_t result)>;

// Deriving from the listener lets one engine object be handed to the command dispatcher and also
// be used for requests.
class IDNDProtocol : public IDNDCommandDispatcherListener {
public:
    virtual void OnConnect() = 0;
    virtual void OnDisconnect() = 0;
    // This class declares no way to take a callback back, here or in the Add methods below, so
    // whatever a callback captures must stay valid for as long as the engine may call it.
    virtual void AddConnectedCallback(ConnectedCallback callback) = 0;
    virtual void AddRegisterFormatCallback(RegisterFormatCallbackFn callback) = 0;
    virtual void AddPotentialDragCallback(PotentialDragCallbackFn callback) = 0;
    virtual void AddDragStartCallback(DragStartCallbackFn callback) = 0;
    // DndRegistration.cpp has no export that forwards to this method, so a C callback cannot be
    // added for a drag cancel there.
    virtual void AddDragCancelCallback(DragCancelCallbackFn callback) = 0;
    virtual void AddDropStartCallback(DropStartCallbackFn callback) = 0;
    virtual void AddSendFeedbackCallback(SendFeedbackCallbackFn callback) = 0;
    virtual void AddDragCompleteCallback(DragCompleteCallbackFn callback) = 0;
    virtual void Syn(IDNDVirtualChannel* channel) = 0;
    // The entries pointer must cover count elements. As count is a uint8_t, one call carries at
    // most 255 of them.
    virtual void Ack(IDNDVirtualChannel* channel, const CapabilityEntry* entries, uint8_t count) = 0;
    virtual void Com(IDNDVirtualChannel* channel, const CapabilityEntry* entries, uint8_t count) = 0;
    virtual std::pair<bool, uint32_t> IsSupported() = 0;

    // Requests and replies. Requests answer false when the protocol is disabled; every operation
    // throws DNDEx 6 for a feature the peer did not negotiate and DNDEx 3 when the send fails.
    virtual bool RegisterFormat(IDNDVirtualChannel* channel, uint8_t count, const uint32_t* formats,
                                uint32_t* outStatus, uint32_t** outFormats, uint8_t* outCount) = 0;
    virtual void RegisterFormatImpl(IDNDVirtualChannel* channel, uint32_t seq, uint8_t count,
                                    const uint32_t* formats) = 0;
    // The seq parameter ties the answer to one particular request, so it must be that request's
    // number and not a fresh one.
    virtual void RegisterFormatReply(IDNDVirtualChannel* channel, uint32_t seq, uint32_t status,
                                     uint8_t count, const uint32_t* formats) = 0;
    virtual bool PotentialDrag(IDNDVirtualChannel* channel) = 0;
    virtual void PotentialDragImpl(IDNDVirtualChannel* channel, uint32_t seq) = 0;
    // The object travels as a fixed 64-bit value, so its width does not depend on the pointer size
    // of the build.
    virtual bool DragStart(IDNDVirtualChannel* channel, uint64_t object, uint32_t keyState, uint32_t x,
                           uint32_t y, uint32_t effect, uint8_t count, const uint32_t* formats) = 0;
    virtual void DragStartImpl(IDNDVirtualChannel* channel, uint32_t seq, uint64_t object, uint32_t keyState,
                               uint32_t x, uint32_t y, uint32_t effect, uint8_t count,
                               const uint32_t* formats) = 0;
    virtual bool DragCancel(IDNDVirtualChannel* channel) = 0;
    virtual void DragCancelImpl(IDNDVirtualChannel* channel, uint32_t seq) = 0;
    // The bool tells only whether the protocol is enabled. The outcome of the drop comes back
    // through outEffect and outResult, the same pair that DropStartReply carries.
    virtual bool DropStart(IDNDVirtualChannel* channel, uint64_t object, uint32_t keyState, uint32_t x,
                           uint32_t y, uint32_t effect, uint32_t* outEffect, uint32_t* outResult) = 0;
    virtual void DropStartImpl(IDNDVirtualChannel* channel, uint32_t seq, uint64_t object, uint32_t keyState,
                               uint32_t x, uint32_t y, uint32_t effect) = 0;
    virtual void DropStartReply(IDNDVirtualChannel* channel, uint32_t seq, uint32_t effect,
                                uint32_t result) = 0;
    virtual bool SendFeedback(IDNDVirtualChannel* channel, uint32_t effect) = 0;
    virtual void SendFeedbackImpl(IDNDVirtualChannel* channel, uint32_t seq, uint32_t effect) = 0;
    virtual bool DragComplete(IDNDVirtualChannel* channel, uint64_t object, uint32_t effect,
                              uint32_t result) = 0;
    virtual void DragCompleteImpl(IDNDVirtualChannel* channel, uint32_t seq, uint64_t object, uint32_t effect,
                                  uint32_t result) = 0;

protected:
    // Protected and not virtual, so deleting the engine through an IDNDProtocol pointer does not
    // compile. Holders of this interface use the engine without owning it.
    ~IDNDProtocol() = default;
};
