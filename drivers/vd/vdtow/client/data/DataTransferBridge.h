#pragma once
// The module's side of the sibling data-transfer driver VDXFR.dll. The requests fetch the descriptor and
// the file contents of a drag that comes from the server; each wraps one driver call, blocks until the
// driver has answered, and folds the call status and the operation's HRESULT into one result. None
// throws or keeps state.
#include <windows.h>

#include <objidl.h>

#include <cstdint>

namespace DataTransferBridge {

// The descriptor (or other data) of the server's object. E_INVALIDARG without a driver call when an
// out-pointer is null. `tymed` goes in and comes back as the driver answered; `size` is written only when
// the driver answered S_OK; `data` receives a buffer that belongs to the caller, who frees it with
// XFR_FreeMemory whatever the result.
HRESULT getData(uint64_t object, uint32_t dataFormat, uint16_t reserved, int32_t lindex, uint32_t* tymed,
                uint64_t* size, void** data);
// Opens the contents stream of one file; 0 whenever the stream was not opened.
uint64_t createStream(uint64_t object, uint32_t index, uint64_t key);
// S_OK when the close request was carried out, else E_FAIL.
HRESULT releaseStream(uint64_t stream);
// At most `cb` bytes into `buffer` from the stream's position; `bytesRead` is the count that the driver
// reported, which the caller checks against `cb`.
HRESULT streamRead(uint64_t stream, void* buffer, uint32_t cb, uint32_t* bytesRead);
HRESULT streamSeek(uint64_t stream, int64_t move, uint8_t origin, uint64_t* newPosition);
// Writes only `cbSize`, and only when the call itself worked.
HRESULT streamStat(uint64_t stream, STATSTG* statstg, uint32_t statFlag);

} // namespace DataTransferBridge
