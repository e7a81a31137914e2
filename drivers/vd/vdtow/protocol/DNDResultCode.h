#pragma once
// Result of every registration and command export of the DND_ interface.
#include <stdint.h>

#ifdef __cplusplus
enum DNDResultCode : int32_t {
#else
typedef int32_t DNDResultCode;
enum {
#endif
    DND_RESULT_SUCCESS = 0,
    DND_RESULT_UNKNOWN_ERROR = 1,
    DND_RESULT_STD_EXCEPTION = 2,
    // 3 and 6 are the two codes that DNDEx carries; a caught DNDEx is returned as its own code.
    DND_RESULT_SEND_FAILED = 3,
    DND_RESULT_NOT_SENT = 4,
    DND_RESULT_INVALID_ARGUMENT = 5,
    DND_RESULT_NOT_SUPPORTED = 6,
};
