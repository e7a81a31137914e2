/*
 * Takes one received message from raw bytes to the listeners. The constructor fills two tables
 * keyed by command id, one of validators and one of handlers, and OnDataArrival looks a message up
 * in both. The order is fixed: header length, command name, log line, validator, then the handler,
 * which builds the typed record and calls the listeners through notifyCommand. A std::exception
 * from one of these steps ends the message with an error trace.
 */
#include "channel/DNDCommandDispatcher.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>

#include "channel/Factories.h"
#include "channel/wire/RecordTable.h"
#include "channel/wire/Validators.h"
#include "diagnostics/Trace.h"
#include "diagnostics/Tracer.h"

namespace {
constexpr uint8_t idOf(DNDCommandId id) {
    return static_cast<uint8_t>(id);
}

void traceRejected(const char* text) {
    DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::CommandDispatcher, 10, traceMessage_s, text);
}
} // namespace

// A command needs an entry in both lists: hasCommand is false if either one is missing. emplace
// keeps the first entry, so a second record type with the same kId would be ignored.
DNDCommandDispatcher::DNDCommandDispatcher() {
    addValidator<_DND_SYN>();
    addValidator<_DND_ACK>();
    addValidator<_DND_COM>();
    addValidator<_DND_REGISTERFORMAT>();
    addValidator<_DND_REGISTERFORMATREPLY>();
    addValidator<_DND_POTENTIALDRAG>();
    addValidator<_DND_DRAGSTART>();
    addValidator<_DND_DRAGCANCEL>();
    addValidator<_DND_DROPSTART>();
    addValidator<_DND_DROPSTARTREPLY>();
    addValidator<_DND_SENDFEEDBACK>();
    addValidator<_DND_DRAGCOMPLETE>();

    addHandler<_DND_SYN>();
    addHandler<_DND_ACK>();
    addHandler<_DND_COM>();
    addHandler<_DND_REGISTERFORMAT>();
    addHandler<_DND_REGISTERFORMATREPLY>();
    addHandler<_DND_POTENTIALDRAG>();
    addHandler<_DND_DRAGSTART>();
    addHandler<_DND_DRAGCANCEL>();
    addHandler<_DND_DROPSTART>();
    addHandler<_DND_DROPSTARTREPLY>();
    addHandler<_DND_SENDFEEDBACK>();
    addHandler<_DND_DRAGCOMPLETE>();
}

template <class Record> void DNDCommandDispatcher::addValidator() {
    const uint8_t id = idOf(Record::kId);
    // The lambda holds its own copy of the id, and validateMessage reports a bad message by
    // throwing.
    validators_.emplace(id,
                        [id](const uint8_t* data, uint16_t length) { validateMessage(id, data, length); });
}

template <class Record> void DNDCommandDispatcher::addHandler() {
    // Captures this, so the stored handler is tied to this dispatcher and must not outlive it.
    handlers_.emplace(idOf(Record::kId), [this](IDNDVirtualChannel* channel, const uint8_t* data) {
        notifyCommand<Record>(channel, data);
    });
}

const char* DNDCommandDispatcher::commandName(uint8_t id) {
    // Built once; a function-local static is safe against concurrent first calls.
    static const std::map<uint8_t, const char*> names = [] {
        std::map<uint8_t, const char*> table;
        for (const RecordInfo& record : kRecordTable)
            table.emplace(idOf(record.id), record.commandName);
        return table;
    }();
    const auto it = names.find(id);
    // OnDataArrival relies on this throw: an id without a name is traced as an error before a
    // listener sees it.
    if (it == names.end()) throw std::out_of_range("invalid map<K, T> key");
    return it->second;
}

// Both tables are checked because getValidator and getHandler use at(), which throws for a missing
// id.
bool DNDCommandDispatcher::hasCommand(uint8_t id) const {
    return validators_.count(id) != 0 && handlers_.count(id) != 0;
}

// The pointer is kept but not owned, so the listener must outlive its use here.
void DNDCommandDispatcher::AddListener(IDNDCommandDispatcherListener* listener) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void DNDCommandDispatcher::dispatchUnknownCommand(IDNDVirtualChannel* channel, const uint8_t* data,
                                                  uint16_t length) {
    for (size_t i = 0; i < listeners_.size(); ++i)
        listeners_[i]->OnUnknownCommand(channel, data, length);
}

void DNDCommandDispatcher::OnDataArrival(IDNDVirtualChannel* channel, const uint8_t* data, uint16_t length) {
    try {
        // Inside the handler, so that building the text cannot let an exception out of the receive path.
        if (length < kHeaderSize) {
            throw std::length_error("Malformatted command! Expected at least " + std::to_string(kHeaderSize) +
                                    " byte(s), got " + std::to_string(length) + " byte(s)!");
        }
        // Safe to read only after the length check above, as read() is given no length.
        const DNDCommandHeader header = DNDCommandHeader::read(data);
        const char* name = commandName(header.command);
        // Logged before the command runs, so that a handler's own traces follow it.
        Tracer tracer("%s command = %s, seq = %d, dispatching...", "DNDCommandDispatcher::OnDataArrival",
                      name, static_cast<int>(header.sequence));
        tracer.LogNow(true);
        if (hasCommand(header.command)) {
            // Must run before the handler: notifyCommand takes the record's length from the header
            // without checking it. A throw here skips the handler.
            getValidator(header.command)(data, length);
            getHandler(header.command)(channel, data);
        } else {
            dispatchUnknownCommand(channel, data, length);
        }
    } catch (const std::exception& e) {
        // An exception from a listener also lands here, so the listeners after it do not get this
        // message.
        traceRejected(e.what());
    }
}

// Returns the shared instance on each call, so listeners added through one caller serve the others
// too.
DNDCommandDispatcher* DNDCommandDispatcherFactory::create() {
    return Singleton<DNDCommandDispatcher>::GetInstance();
}
