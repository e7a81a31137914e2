#pragma once
// The long forms of the proof runs (the 5 GiB files, a thousand drags or repetitions) run only when
// VDTOW_LONG_RUNS is set to something other than 0.
#include <cstdlib>

inline bool longRuns() {
    const char* value = std::getenv("VDTOW_LONG_RUNS");
    return value != nullptr && *value != '\0' && *value != '0';
}
