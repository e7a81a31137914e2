#pragma once
// Signatures of the module's DND_ exports that the integration tests call.
#include <windows.h>

#include <cstdint>

namespace integration {

using WindowEventCallback = void (*)(void* context, HWND window);
using DndAddWindowEventCallback = int32_t (*)(void* context, WindowEventCallback callback);
using DndNoArguments = int32_t (*)();

constexpr int32_t kDndSuccess = 0;
constexpr int32_t kDndStdException = 2;
constexpr int32_t kDndNotSent = 4;
constexpr int32_t kDndNotSupported = 6;

} // namespace integration
