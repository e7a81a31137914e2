/*
 * Supplies the client's own formats and sets the state for a connection. configureDnd first drops
 * the old agreement, then asks for support, stores the flags and passes the answer on.
 */
#include "client/ConfigClient.h"

#include "client/DndApiBridge.h"
#include "diagnostics/Trace.h"
#include "protocol/DndApi.h"

ConfigClient* ConfigClient::GetInstance() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::ConfigClient, 10, traceMessage_s, "GetInstance");
    static ConfigClient config;
    return &config;
}

std::set<DataFormat> ConfigClient::defaultDataFormats() {
    return {DataFormatFileGroupDescriptor, DataFormatFileContents, DataFormatHDrop};
}

void ConfigClient::configureDnd() {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::ConfigClient, 11, traceMessage_s, "configureDnd");
    // Formats of an earlier connection must not outlive it: the server registers this connection's own.
    forgetNegotiatedFormats();
    const bool supported = DND_IsSupported() == DND_RESULT_SUCCESS;
    dndSupported = supported;
    // Set whatever the support answer was, so callers must check isDndSupported separately.
    dndAllowed = true;
    dndConfigured = true;
    // Any value other than InactiveMode (1) makes isModeActive return true.
    mode = 0;
    setDndEnabled(supported);
    setWdDndEnabled(supported);
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::ConfigClient, 12, traceMessage_s, "configureDnd");
}
