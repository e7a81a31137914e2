#pragma once
// The exported DND_ interface of vdtow.dll: callback types and the 25 functions, C linkage, exported
// by name. Callbacks get back the context given at registration, unchanged, as their first argument.
#include <stdint.h>
#include <windows.h>

#include "protocol/DNDResultCode.h"

#ifdef __cplusplus
extern "C" {
#endif

// The formats pointer points into the received message and is valid only during the call.
typedef void (*RegisterFormatCallback)(void* context, uint32_t seq, uint8_t count, const uint32_t* formats);
typedef void (*PotentialDragCallback)(void* context, uint32_t seq);
typedef void (*DragStartCallback)(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x,
                                  DWORD y, DWORD effect, uint8_t count, const uint32_t* formats);
typedef void (*DragCancelCallback)(void* context, uint32_t seq);
typedef void (*DropStartCallback)(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x,
                                  DWORD y, DWORD effect);
typedef void (*SendFeedbackCallback)(void* context, uint32_t seq, DWORD effect);
typedef void (*DragCompleteCallback)(void* context, uint32_t seq, uint64_t object, DWORD effect,
                                     uint32_t result);
typedef void (*WindowEventCallback)(void* context, HWND window);

// Registration. A function registered again for the same kind is accepted and changes nothing.
DNDResultCode DND_AddRegisterFormatCallback(void* context, RegisterFormatCallback callback);
DNDResultCode DND_AddPotentialDragCallback(void* context, PotentialDragCallback callback);
DNDResultCode DND_AddDragStartCallback(void* context, DragStartCallback callback);
DNDResultCode DND_AddDropStartCallback(void* context, DropStartCallback callback);
DNDResultCode DND_AddSendFeedbackCallback(void* context, SendFeedbackCallback callback);
DNDResultCode DND_AddDragCompleteCallback(void* context, DragCompleteCallback callback);
DNDResultCode DND_AddMouseLeaveCallback(void* context, WindowEventCallback callback);
DNDResultCode DND_AddSeamlessWindowCreatedCallback(void* context, WindowEventCallback callback);
DNDResultCode DND_AddSeamlessWindowDestroyedCallback(void* context, WindowEventCallback callback);

// Window events reported by other modules; the callbacks run on the caller's thread.
// Mode 1 accepts only known seamless windows. Returns 1 when the callbacks ran.
int32_t DND_DispatchMouseLeaveEvent(HWND window, uint32_t mode);
// Returns 1 when the window was added to the known seamless windows.
int32_t DND_DispatchSeamlessWindowCreatedEvent(const wchar_t* name, HWND window);
void DND_DispatchSeamlessWindowDestroyedEvent(HWND window);

// Commands and replies. The out-arguments are written only on DND_RESULT_SUCCESS. RegisterFormat and
// DropStart block until the server answers; never call them on the thread that delivers channel data.
// *outFormats is null when the reply has no format, else a block released with DND_FreeMemory.
DNDResultCode DND_RegisterFormat(uint8_t count, const uint32_t* formats, uint32_t* outStatus,
                                 uint32_t** outFormats, uint8_t* outCount);
DNDResultCode DND_RegisterFormatReply(uint32_t seq, uint32_t status, uint8_t count, const uint32_t* formats);
DNDResultCode DND_PotentialDrag(void);
DNDResultCode DND_DragStart(uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect, uint8_t count,
                            const uint32_t* formats);
DNDResultCode DND_DragCancel(void);
DNDResultCode DND_DropStart(uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect, DWORD* outEffect,
                            uint32_t* outResult);
DNDResultCode DND_DropStartReply(uint32_t seq, DWORD effect, uint32_t result);
DNDResultCode DND_SendFeedback(DWORD effect);
DNDResultCode DND_DragComplete(uint64_t object, DWORD effect, uint32_t result);
// DND_RESULT_SUCCESS when the server negotiated every feature and neither policy forbids drag and drop.
DNDResultCode DND_IsSupported(void);
DNDResultCode DND_FreeMemory(void* memory);

// Process-wide flags, 0 or 1.
int32_t DND_Enabled(void);
int32_t DND_ShouldUpdateMouse(void);

#ifdef __cplusplus
}
#endif
