#pragma once
// The local stream service: the server's stream operations, run only on the local streams that the
// module handed out itself and still holds in the reader streams' registry.
#include <windows.h>

#include <objidl.h>

#include <cstdint>

// The streams go by the handles that the reader streams' registry gave them (ActiveStreams), never by
// their addresses: an address is used again once its stream is freed, a handle never.
//
// Opens the stream of item `index` of the reader under `key`, registered and at position 0, and hands out
// its handle. A stream that cannot be rewound is released again and not handed out. Throws
// DataTransferException.
HRESULT onCreateStream(uint64_t key, uint32_t index, uint64_t* stream);
// Removes a registered stream and releases the registry's reference; E_FAIL for any other handle.
HRESULT onReleaseStream(uint64_t stream);
HRESULT onStreamRead(uint64_t stream, void* buffer, uint32_t cb, uint32_t* bytesRead);
HRESULT onStreamSeek(uint64_t stream, int64_t move, uint32_t origin, uint64_t* newPosition);
// Always without the name, whatever flag it is given.
HRESULT onStreamStat(uint64_t stream, STATSTG* status, uint32_t flag);
