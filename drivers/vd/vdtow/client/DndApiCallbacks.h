#pragma once
// The receiving half of the client's bridge to the exported interface: the six callbacks the client
// registers, once per process, for the server's commands and the reported window events.
#include <windows.h>

#include <cstdint>

namespace DndApiBridge {

// Registers the six callbacks the first time it runs; later calls only trace.
void initialize();

void onDragStart(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect,
                 uint8_t count, const uint32_t* formats);
void onDndFeedback(void* context, uint32_t seq, DWORD effect);
void onRegisterFormat(void* context, uint32_t seq, uint8_t count, const uint32_t* formats);
void onMouseLeave(void* context, HWND window);
void onSeamlessWindowCreation(void* context, HWND window);
void onDestroySeamlessWindow(void* context, HWND window);

} // namespace DndApiBridge
