/*
 * Gives the module one way to reach its channel, dispatcher and protocol: singleton factories
 * behind small interfaces. theChannel and theProtocol fetch the factory and call create at each
 * use, so they keep no pointer of their own.
 */
#pragma once
// Factories of the three process-wide channel objects; each create yields the one instance.
#include "channel/IDNDCommandDispatcher.h"
#include "diagnostics/Singleton.h"
#include "protocol/IDNDProtocol.h"

class DNDCommandDispatcher;

class IDNDVirtualChannelFactory {
public:
    virtual IDNDVirtualChannel* create() = 0;

protected:
    // Protected and not virtual: deleting a factory through this interface does not compile, so a
    // holder of the pointer cannot end the singleton.
    ~IDNDVirtualChannelFactory() = default;
};

class IDNDCommandDispatcherFactory {
public:
    // Yields the concrete class, unlike the other two factories, so callers need its full
    // definition to use it.
    virtual DNDCommandDispatcher* create() = 0;

protected:
    ~IDNDCommandDispatcherFactory() = default;
};

class IDNDProtocolFactory {
public:
    virtual IDNDProtocol* create() = 0;

protected:
    ~IDNDProtocolFactory() = default;
};

class DNDVirtualChannelFactory final : public IDNDVirtualChannelFactory,
                                       public Singleton<DNDVirtualChannelFactory> {
public:
    IDNDVirtualChannel* create() override;
};

class DNDCommandDispatcherFactory final : public IDNDCommandDispatcherFactory,
                                          public Singleton<DNDCommandDispatcherFactory> {
public:
    DNDCommandDispatcher* create() override;
};

class DNDProtocolFactory final : public IDNDProtocolFactory, public Singleton<DNDProtocolFactory> {
public:
    IDNDProtocol* create() override;
};

// Shorthands used across the module.
inline IDNDVirtualChannel* theChannel() {
    return DNDVirtualChannelFactory::GetInstance()->create();
}
inline IDNDProtocol* theProtocol() {
    return DNDProtocolFactory::GetInstance()->create();
}
