#pragma once
// Writers of the two flags that DND_Enabled and DND_ShouldUpdateMouse return; used by the client only.

void setDndEnabled(bool value);
void setShouldTrackMouseForDnd(bool value);
