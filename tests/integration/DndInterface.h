/*
 * Gives the tests a flat table of calls into the DLL, together with the callback types that the
 * DLL calls back through. The add functions take a context pointer and a callback, and the
 * callback has that context type as its first parameter. The other members send requests, answer
 * them or release memory. The addresses hold only while the module stays loaded, and the table
 * does not keep it loaded.
 */
#pragma once
// Every DND_ export of a loaded module as a typed pointer, resolved by name, so that a test calls the
// DLL exactly as another module of the client would.
#include <windows.h>

#include <cstdint>

#include "host/EngineHost.h"

namespace integration {

namespace dnd {
using RegisterFormatCallback = void (*)(void* context, uint32_t seq, uint8_t count, const uint32_t* formats);
using PotentialDragCallback = void (*)(void* context, uint32_t seq);
using DragStartCallback = void (*)(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x,
                                   DWORD y, DWORD effect, uint8_t count, const uint32_t* formats);
using DropStartCallback = void (*)(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x,
                                   DWORD y, DWORD effect);
using SendFeedbackCallback = void (*)(void* context, uint32_t seq, DWORD effect);
using DragCompleteCallback = void (*)(void* context, uint32_t seq, uint64_t object, DWORD effect,
                                      uint32_t result);
} // namespace dnd

struct DndInterface {
    // Uses the host only during construction and keeps no reference to it.
    explicit DndInterface(const host::EngineHost& host);
    // False when some export is missing.
    bool complete() const;

    // Each pointer starts null, and calling a null one would crash, so complete() comes first.
    int32_t (*addRegisterFormatCallback)(void*, dnd::RegisterFormatCallback) = nullptr;
    int32_t (*addPotentialDragCallback)(void*, dnd::PotentialDragCallback) = nullptr;
    int32_t (*addDragStartCallback)(void*, dnd::DragStartCallback) = nullptr;
    int32_t (*addDropStartCallback)(void*, dnd::DropStartCallback) = nullptr;
    int32_t (*addSendFeedbackCallback)(void*, dnd::SendFeedbackCallback) = nullptr;
    int32_t (*addDragCompleteCallback)(void*, dnd::DragCompleteCallback) = nullptr;

    // The count is one byte, so a list holds at most 255 formats. The reply's list comes back as a
    // pointer through outFormats, not in a buffer of the caller.
    int32_t (*registerFormat)(uint8_t count, const uint32_t* formats, uint32_t* outStatus,
                              uint32_t** outFormats, uint8_t* outCount) = nullptr;
    // Answers a request by its seq, the number that RegisterFormatCallback is given.
    int32_t (*registerFormatReply)(uint32_t seq, uint32_t status, uint8_t count,
                                   const uint32_t* formats) = nullptr;
    int32_t (*potentialDrag)() = nullptr;
    int32_t (*dragStart)(uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect, uint8_t count,
                         const uint32_t* formats) = nullptr;
    int32_t (*dragCancel)() = nullptr;
    // Blocks until the other side answers, so tests run it on a thread of its own; outEffect and
    // outResult receive the answer.
    int32_t (*dropStart)(uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect, DWORD* outEffect,
                         uint32_t* outResult) = nullptr;
    // The counterpart for a DropStart that arrived through DropStartCallback, again matched by
    // seq.
    int32_t (*dropStartReply)(uint32_t seq, DWORD effect, uint32_t result) = nullptr;
    int32_t (*sendFeedback)(DWORD effect) = nullptr;
    int32_t (*dragComplete)(uint64_t object, DWORD effect, uint32_t result) = nullptr;
    int32_t (*isSupported)() = nullptr;
    int32_t (*freeMemory)(void* memory) = nullptr;
};

} // namespace integration
