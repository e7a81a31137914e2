#pragma once
// The half of the bridge to the data-transfer driver through which the server reads local data: the six
// callbacks that VDXFR.dll calls on threads of its own, each answering exactly once through its reply.
#include <cstdint>

namespace DataTransferBridge {

// Registers the six callbacks on its first call; later calls only trace.
void initialize();

// The callbacks, as the driver calls them (context first; the registration passes a null context).
void OnDndGetXfrData(void* context, uint32_t requestId, uint64_t key, uint32_t dataFormat, uint32_t reserved,
                     int32_t lindex, uint32_t tymed) noexcept;
void OnCreateStream(void* context, uint32_t requestId, const void* request, uint8_t length) noexcept;
void OnReleaseStream(void* context, uint32_t requestId, uint64_t stream) noexcept;
void OnStreamRead(void* context, uint32_t requestId, uint64_t stream, uint32_t cb) noexcept;
void OnStreamSeek(void* context, uint32_t requestId, uint64_t stream, int64_t move, uint8_t origin) noexcept;
void OnStreamStat(void* context, uint32_t requestId, uint64_t stream, uint32_t statFlag) noexcept;

// The largest read buffer a callback allocates; the server is served a shorter read, which is legal.
inline constexpr uint32_t MaxReadBytes = 4u << 20;

} // namespace DataTransferBridge
