/*
 * Defines how channel bytes become typed calls: a dispatcher listens to the channel and passes
 * what arrives to its own listeners, one overload per record type. Each call also carries the
 * channel.
 */
#pragma once
// The dispatcher between the channel and the protocol, and the interface of its listeners.
// Record arguments are views over the delivered bytes, valid only during the call.
#include "channel/IDNDVirtualChannel.h"

// Declarations are enough here because the records are passed only by pointer; a listener that
// reads one needs its definition.
class _DND_SYN;
class _DND_ACK;
class _DND_COM;
class _DND_REGISTERFORMAT;
class _DND_REGISTERFORMATREPLY;
class _DND_POTENTIALDRAG;
class _DND_DRAGSTART;
class _DND_DROPSTART;
class _DND_DROPSTARTREPLY;
class _DND_SENDFEEDBACK;
class _DND_DRAGCOMPLETE;
class _DND_DRAGCANCEL;

// All functions are pure, so a new record type added here must be implemented by each concrete
// listener before it compiles.
class IDNDCommandDispatcherListener {
public:
    // This call carries the raw bytes with their length, while the record overloads below pass no
    // length.
    virtual void OnUnknownCommand(IDNDVirtualChannel* channel, const uint8_t* data, uint16_t length) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_DRAGCOMPLETE* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_SENDFEEDBACK* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_DROPSTARTREPLY* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_DROPSTART* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_DRAGCANCEL* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_DRAGSTART* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_POTENTIALDRAG* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_REGISTERFORMATREPLY* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_REGISTERFORMAT* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_COM* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_ACK* record) = 0;
    virtual void OnCommand(IDNDVirtualChannel* channel, const _DND_SYN* record) = 0;

protected:
    ~IDNDCommandDispatcherListener() = default;
};

// Being a channel listener itself, a dispatcher can be handed to the channel's AddListener.
class IDNDCommandDispatcher : public IDNDVirtualChannelListener {
public:
    virtual void AddListener(IDNDCommandDispatcherListener* listener) = 0;

protected:
    // The protected destructor keeps users of the interface from deleting the dispatcher.
    ~IDNDCommandDispatcher() = default;
};
