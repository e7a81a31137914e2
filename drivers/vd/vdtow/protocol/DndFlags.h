#pragma once
// Writers of the two flags that DND_Enabled and DND_ShouldUpdateMouse return; used by the client only.

void setDndEnabled(bool value);
// The client sets the mouse-tracking flag through setShouldTrackMouseForDnd, which also tells the engine.
void storeShouldTrackMouseForDnd(bool value);
