/*
 * Collects one typed function pointer per export, so a test calls the module through this struct
 * instead of casting addresses itself. Build it from an EngineHost, ask missing() which names were
 * not found, and only then call through the pointers, because a pointer that was never filled
 * stays null. The callback types above the struct fix what each registered function receives: an
 * untyped context first, then, in the drag and format callbacks, a sequence number.
 */
#pragma once
// The module's DND_ exports as another module of the client reaches them: resolved by name from the
// loaded DLL, each as a typed pointer with the interface's own signature.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/EngineHost.h"

namespace host {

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
using WindowEventCallback = void (*)(void* context, HWND window);

constexpr int32_t kSuccess = 0;
constexpr int32_t kNotSent = 4;

// "success", "not sent", ...: the name of a result code for printing.
const char* resultName(int32_t code);
} // namespace dnd

// Holds plain pointers and a list of names, so a copy refers to the same functions and releases
// nothing.
struct DndModule {
    explicit DndModule(const EngineHost& host);
    // Names of the exports the module does not have; empty when all are there.
    std::vector<std::string> missing() const;

    // The callback types take their void* context as first parameter, and the compiler checks only
    // the function type here, not what the context points to.
    int32_t (*addRegisterFormatCallback)(void*, dnd::RegisterFormatCallback) = nullptr;
    int32_t (*addPotentialDragCallback)(void*, dnd::PotentialDragCallback) = nullptr;
    int32_t (*addDragStartCallback)(void*, dnd::DragStartCallback) = nullptr;
    int32_t (*addDropStartCallback)(void*, dnd::DropStartCallback) = nullptr;
    int32_t (*addSendFeedbackCallback)(void*, dnd::SendFeedbackCallback) = nullptr;
    int32_t (*addDragCompleteCallback)(void*, dnd::DragCompleteCallback) = nullptr;
    // This pointer and the next two share one callback type, so the compiler cannot catch a
    // handler registered for the wrong window event.
    int32_t (*addMouseLeaveCallback)(void*, dnd::WindowEventCallback) = nullptr;
    int32_t (*addSeamlessWindowCreatedCallback)(void*, dnd::WindowEventCallback) = nullptr;
    int32_t (*addSeamlessWindowDestroyedCallback)(void*, dnd::WindowEventCallback) = nullptr;

    int32_t (*dispatchMouseLeaveEvent)(HWND window, uint32_t mode) = nullptr;
    int32_t (*dispatchSeamlessWindowCreatedEvent)(const wchar_t* name, HWND window) = nullptr;
    // Unlike the other two dispatch calls this one returns nothing, so a test can see its effect
    // only through a registered callback.
    void (*dispatchSeamlessWindowDestroyedEvent)(HWND window) = nullptr;

    // The count is a uint8_t both ways, so one call carries at most 255 formats; the resulting
    // array comes back through a pointer, with its length in outCount.
    int32_t (*registerFormat)(uint8_t count, const uint32_t* formats, uint32_t* outStatus,
                              uint32_t** outFormats, uint8_t* outCount) = nullptr;
    int32_t (*registerFormatReply)(uint32_t seq, uint32_t status, uint8_t count,
                                   const uint32_t* formats) = nullptr;
    int32_t (*potentialDrag)() = nullptr;
    int32_t (*dragStart)(uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect, uint8_t count,
                         const uint32_t* formats) = nullptr;
    int32_t (*dragCancel)() = nullptr;
    int32_t (*dropStart)(uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect, DWORD* outEffect,
                         uint32_t* outResult) = nullptr;
    // The seq here has the type of the one the drop-start callback is given, while dropStart
    // itself takes none.
    int32_t (*dropStartReply)(uint32_t seq, DWORD effect, uint32_t result) = nullptr;
    int32_t (*sendFeedback)(DWORD effect) = nullptr;
    int32_t (*dragComplete)(uint64_t object, DWORD effect, uint32_t result) = nullptr;
    int32_t (*isSupported)() = nullptr;
    int32_t (*freeMemory)(void* memory) = nullptr;
    int32_t (*enabled)() = nullptr;
    int32_t (*shouldUpdateMouse)() = nullptr;

private:
    std::vector<std::string> missing_;
};

} // namespace host
