#pragma once
// How the drag-and-drop client reaches the rest of the system: its commands go through the exported
// DND_ interface like any other module's, and its settings go to the client engine.
#include <windows.h>

#include <ole2.h>

#include <cstdint>
#include <vector>

// Commands. The object is the 64-bit handle that the protocol carries.

// S_OK when sent; E_FAIL when not; E_INVALIDARG without an effect (nothing is sent). The effect is not
// changed.
HRESULT dragStart(uint64_t object, std::vector<uint32_t> formats, DWORD keyState, POINT point, DWORD* effect);
// Blocks until the server answers or the protocol is disabled. Offers the copy effect whatever *effect
// holds; on an answer writes the server's effect and returns its result, else returns E_FAIL with *effect
// unchanged. E_POINTER, with nothing sent, for object 0 or no effect.
HRESULT drop(uint64_t object, DWORD keyState, POINT point, DWORD* effect);
// Always S_OK.
HRESULT dragCancel();
void sendFeedback(DWORD effect);
void potentialDrag();
void dndComplete(uint64_t object, DWORD effect, HRESULT result);

// Engine settings (information classes 114, 115, 116). Without an open driver nothing is sent; a
// refusing engine is only traced.
void setWdDndEnabled(bool enabled);
void setWdShouldTrackMousePos(bool track);
void setWdShouldIgnoreSimulatedMouseEvents(bool ignore);

// The flag that DND_ShouldUpdateMouse returns, also reported to the engine; the window is only traced.
void setShouldTrackMouseForDnd(bool track, HWND window);
