#pragma once
// The one drag-session controller of the process, as the channel driver starts it.
#include "client/DnD.h"

class DndClient : public DnD {
public:
    // Built on first use and never destroyed: at process exit the client does nothing.
    static DndClient* GetInstance();

    // Runs after every completed handshake: configures the client and, when drag and drop is
    // supported, starts it for the session window (null when the engine did not name one).
    void initialize(HWND sessionWindow) override;
};
