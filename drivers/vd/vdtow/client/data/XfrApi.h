#pragma once
// What the module requires of the sibling data-transfer driver VDXFR.dll. Every request and
// registration names this module by client id 1; replies name the driver's request id instead.
#include <cstdint>

#include <windows.h>

inline constexpr uint8_t XfrClientId = 1;

extern "C" {

// Requests: 0 when the call itself worked; the operation's HRESULT comes back through `hr`.
uint32_t XFR_GetData(uint8_t clientId, uint64_t object, uint32_t dataFormat, uint32_t reserved,
                     int32_t lindex, uint32_t tymed, HRESULT* hr, uint32_t* tymedOut, void** buffer,
                     uint32_t* size);
uint32_t XFR_OpenStream(uint8_t clientId, const void* openStreamRequest, uint8_t length, HRESULT* hr,
                        uint64_t* stream);
uint32_t XFR_Read(uint8_t clientId, uint64_t stream, uint32_t cb, HRESULT* hr, void* buffer,
                  uint32_t* bytesRead);
uint32_t XFR_Seek(uint8_t clientId, uint64_t stream, int64_t move, uint8_t origin, HRESULT* hr,
                  uint64_t* newPosition);
uint32_t XFR_Stat(uint8_t clientId, uint64_t stream, uint32_t statFlag, HRESULT* hr, uint64_t* size);
uint32_t XFR_CloseStream(uint8_t clientId, uint64_t stream);
int XFR_FreeMemory(void* buffer);

// Callbacks that the driver calls on threads of its own, already in a COM apartment. Each answers
// exactly once through the matching reply before it returns.
typedef void (*XfrGetDataCallback)(void* context, uint32_t requestId, uint64_t object, uint32_t dataFormat,
                                   uint32_t reserved, int32_t lindex, uint32_t tymed);
typedef void (*XfrOpenStreamCallback)(void* context, uint32_t requestId, const void* openStreamRequest,
                                      uint8_t length);
typedef void (*XfrReadCallback)(void* context, uint32_t requestId, uint64_t stream, uint32_t cb);
typedef void (*XfrSeekCallback)(void* context, uint32_t requestId, uint64_t stream, int64_t move,
                                uint8_t origin);
typedef void (*XfrStatCallback)(void* context, uint32_t requestId, uint64_t stream, uint32_t statFlag);
typedef void (*XfrCloseStreamCallback)(void* context, uint32_t requestId, uint64_t stream);

uint32_t XFR_AddGetDataCallback(uint8_t clientId, void* context, XfrGetDataCallback callback);
uint32_t XFR_AddOpenStreamCallback(uint8_t clientId, void* context, XfrOpenStreamCallback callback);
uint32_t XFR_AddReadCallback(uint8_t clientId, void* context, XfrReadCallback callback);
uint32_t XFR_AddSeekCallback(uint8_t clientId, void* context, XfrSeekCallback callback);
uint32_t XFR_AddStatCallback(uint8_t clientId, void* context, XfrStatCallback callback);
uint32_t XFR_AddCloseStreamCallback(uint8_t clientId, void* context, XfrCloseStreamCallback callback);

uint32_t XFR_GetDataReply(uint32_t requestId, uint64_t object, HRESULT hr, uint32_t tymed, uint64_t data,
                          uint32_t size);
uint32_t XFR_OpenStreamReply(uint32_t requestId, HRESULT hr, uint64_t stream);
uint32_t XFR_ReadReply(uint32_t requestId, uint64_t stream, HRESULT hr, const void* buffer,
                       uint32_t bytesRead);
uint32_t XFR_SeekReply(uint32_t requestId, uint64_t stream, HRESULT hr, uint64_t newPosition);
uint32_t XFR_StatReply(uint32_t requestId, uint64_t stream, HRESULT hr, const uint64_t* size);
uint32_t XFR_CloseStreamReply(uint32_t requestId, uint64_t stream);
}
