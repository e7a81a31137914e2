#include "protocol/DndFlags.h"

#include <atomic>

#include "protocol/DndApi.h"

namespace {
// Read without ordering: a caller may see the value from just before a concurrent change.
std::atomic<bool> dndEnabled{false};
std::atomic<bool> shouldTrackMouseForDnd{false};
} // namespace

void setDndEnabled(bool value) {
    dndEnabled.store(value, std::memory_order_relaxed);
}
void storeShouldTrackMouseForDnd(bool value) {
    shouldTrackMouseForDnd.store(value, std::memory_order_relaxed);
}

extern "C" int32_t DND_Enabled(void) {
    return dndEnabled.load(std::memory_order_relaxed) ? 1 : 0;
}
extern "C" int32_t DND_ShouldUpdateMouse(void) {
    return shouldTrackMouseForDnd.load(std::memory_order_relaxed) ? 1 : 0;
}
