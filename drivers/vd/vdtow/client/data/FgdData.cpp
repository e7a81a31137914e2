/*
 * Holds one buffer with its length and deleter; moving, releasing or freeing it nulls the pointer,
 * so that a later free finds nothing to do.
 */
#include "client/data/FgdData.h"

#include <utility>

#include "diagnostics/Trace.h"

#define FGD_TRACE(number, ...)                                                                               \
    DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::FgdData, number, traceMessageValues, __VA_ARGS__)

FgdData::FgdData(void* buffer, uint32_t size, Deleter deleter)
    : buffer(buffer), length(size), deleter(deleter) {
    FGD_TRACE(22, "FgdData", buffer, size);
}

FgdData::~FgdData() {
    FGD_TRACE(23, "~FgdData", buffer, length);
    free();
}

// The deleter is copied, not cleared, so the emptied object can still take a new buffer through
// setData.
FgdData::FgdData(FgdData&& other) noexcept
    : buffer(std::exchange(other.buffer, nullptr)), length(std::exchange(other.length, 0)),
      deleter(other.deleter) {}

FgdData& FgdData::operator=(FgdData&& other) noexcept {
    if (this != &other) {
        free();
        buffer = std::exchange(other.buffer, nullptr);
        length = std::exchange(other.length, 0);
        deleter = other.deleter;
    }
    return *this;
}

void FgdData::setData(void* next, uint32_t size) {
    FGD_TRACE(24, "setData", next, size);
    // Setting the buffer already held only updates its length; freeing it first would leave a
    // dangling pointer. With a null deleter nothing is ever freed.
    if (next != buffer && buffer != nullptr && deleter != nullptr) {
        FGD_TRACE(25, "setData", buffer);
        free();
    }
    buffer = next;
    length = size;
}

void* FgdData::release() {
    length = 0;
    return std::exchange(buffer, nullptr);
}

void FgdData::free() noexcept {
    if (buffer != nullptr && deleter != nullptr) deleter(buffer);
    buffer = nullptr;
}
