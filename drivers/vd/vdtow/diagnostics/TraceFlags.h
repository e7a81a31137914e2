#pragma once
// Enable bits and levels of the trace provider; trace tools know the flags by these names and bits.
#include <cstdint>

enum TraceFlag : uint32_t {
    KVT_ERROR = 0x1,
    KVT_INFO = 0x2,
    KVT_PRIVATE = 0x4,
    KVT_ENTRYEXIT = 0x8,
    KVT_PROFILE = 0x10,
    KVT_UNITTEST = 0x20,
    KVT_WARNING = 0x40,
    KVT_FAILURE = 0x80,
    KVT_STARTEND = 0x100,
    KVT_LOADUNLOAD = 0x200,
    KVT_NOISE = 0x400,
    KVT_METRICS = 0x800,
};

// KVT_ERROR and KVT_INFO sites use the normal level, KVT_ENTRYEXIT sites the detail level.
enum TraceLevel : uint8_t {
    TraceLevelNormal = 9,
    TraceLevelDetail = 12,
};
