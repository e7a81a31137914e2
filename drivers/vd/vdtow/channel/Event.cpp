/*
 * Wraps a platform event whose handle the holder closes, and turns a failed create, set or wait
 * into an exception.
 */
#include "channel/Event.h"

#include <stdexcept>

Event::Event(bool manualReset, bool initiallySignalled)
    : handle_(CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, nullptr)) {
    // CreateEventW reports failure as null, so no constructed Event lacks a handle.
    if (handle_.get() == nullptr) throw std::runtime_error("CreateEvent failed!");
}

void Event::set() {
    if (!SetEvent(handle_.get())) throw std::runtime_error("SetEvent failed!");
}

bool Event::wait(uint32_t ms) {
    const DWORD result = WaitForSingleObject(handle_.get(), ms);
    if (result == WAIT_FAILED) throw std::runtime_error("WaitForSingleObject failed!");
    return result == WAIT_OBJECT_0;
}
