#pragma once
// Between the channel and the protocol: names each received message for the log, validates it
// and hands the record to the handler of its command id on every listener.
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "channel/IDNDCommandDispatcher.h"
#include "channel/wire/DNDCommandHeader.h"
#include "channel/wire/WireRecords.h"
#include "diagnostics/Singleton.h"

class DNDCommandDispatcher : public IDNDCommandDispatcher, private Singleton<DNDCommandDispatcher> {
public:
    using Validator = std::function<void(const uint8_t* data, uint16_t length)>;
    using Handler = std::function<void(IDNDVirtualChannel* channel, const uint8_t* data)>;

    // Drops, with an error trace, anything too short, unknown, malformed or failing in a handler.
    void OnDataArrival(IDNDVirtualChannel* channel, const uint8_t* data, uint16_t length) override;
    // Appends the listener unless it is already registered.
    void AddListener(IDNDCommandDispatcherListener* listener) override;

    // Throws std::out_of_range "invalid map<K, T> key" for an id outside 1 to 12.
    static const char* commandName(uint8_t id);
    bool hasCommand(uint8_t id) const;
    // Only after hasCommand(id).
    const Validator& getValidator(uint8_t id) const { return validators_.at(id); }
    const Handler& getHandler(uint8_t id) const { return handlers_.at(id); }

    // The record's slot on every listener, in registration order. Only for validated bytes.
    template <class Record> void notifyCommand(IDNDVirtualChannel* channel, const uint8_t* data);
    void dispatchUnknownCommand(IDNDVirtualChannel* channel, const uint8_t* data, uint16_t length);

protected:
    // One process-wide instance through the factory; protected so that tests can build their own.
    DNDCommandDispatcher();
    ~DNDCommandDispatcher() = default;

private:
    friend class Singleton<DNDCommandDispatcher>;

    template <class Record> void addValidator();
    template <class Record> void addHandler();

    std::vector<IDNDCommandDispatcherListener*> listeners_;
    std::map<uint8_t, Validator> validators_;
    std::map<uint8_t, Handler> handlers_;
};

template <class Record>
void DNDCommandDispatcher::notifyCommand(IDNDVirtualChannel* channel, const uint8_t* data) {
    // The validator has checked that the length field is the delivered length.
    const Record record(data, DNDCommandHeader::read(data).length);
    // By index: a listener may register another one while it is called.
    for (size_t i = 0; i < listeners_.size(); ++i)
        listeners_[i]->OnCommand(channel, &record);
}
