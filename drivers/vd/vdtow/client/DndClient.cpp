#include "client/DndClient.h"

#include <new>

#include "client/ConfigClient.h"
#include "diagnostics/Trace.h"

DndClient* DndClient::GetInstance() {
    // Never destroyed: a destructor would run under the loader lock at process exit, where no COM call,
    // post or wait belongs.
    static DndClient* const client = new DndClient();
    return client;
}

void DndClient::initialize(HWND window) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndClient, 10, traceMessage_sq, "initialize",
              reinterpret_cast<uint64_t>(window));
    ConfigClient* config = ConfigClient::GetInstance();
    config->configureDnd();
    if (config->isDndAllowed() && config->isDndSupported() && config->isDndConfigured() &&
        config->isModeActive()) {
        DnD::initialize(window);
        DnD::setTargetProxyWindow(window);
    }
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::DndClient, 11, traceMessage_s, "initialize");
}
