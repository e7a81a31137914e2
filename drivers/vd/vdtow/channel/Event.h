#pragma once
// A platform event object. Set and waited on from different threads; the platform event is
// thread-safe, so no lock is taken here.
#include <cstdint>

#include "channel/HandleHolder.h"

class Event {
public:
    // Throws std::runtime_error "CreateEvent failed!".
    Event(bool manualReset, bool initiallySignalled);

    // Throws std::runtime_error "SetEvent failed!".
    void set();
    // True only when the event was signalled within ms (INFINITE: no limit); a time-out or an
    // abandoned wait gives false. Throws std::runtime_error "WaitForSingleObject failed!".
    bool wait(uint32_t ms);
    // For waits that must also pump messages or serve COM calls meanwhile.
    HANDLE native() const { return handle_.get(); }

private:
    HandleHolder handle_;
};
