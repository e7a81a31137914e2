#pragma once
// The three lists of window-event callbacks, filled by the DND_ registration exports.
#include "protocol/DndApi.h"

enum class WindowEventKind { MouseLeave, SeamlessWindowCreated, SeamlessWindowDestroyed };

void addWindowEventCallback(WindowEventKind kind, WindowEventCallback callback, void* context);
