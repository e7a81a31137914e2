#include "client/Config.h"

#include <mutex>

#include "client/data/FileUtilities.h"
#include "diagnostics/Trace.h"

bool Config::isDndAllowed() {
    return dndAllowed.load();
}

bool Config::isDndSupported() {
    return dndSupported.load();
}

bool Config::formatsNegotiated() {
    return negotiated.load();
}

void Config::setSupportedFormats(std::set<DataFormat> formats) {
    std::lock_guard lock(formatsMutex);
    // Merges and does not replace: {15} followed by {0xD002} leaves both. Even an empty set marks
    // the formats as negotiated.
    negotiatedFormats.insert(formats.begin(), formats.end());
    negotiated = true;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::Config, 10, traceMessage_sw,
              "setSupportedFormats", toString(negotiatedFormats).c_str());
}

bool Config::isDataFormatSupported(DataFormat format) {
    std::lock_guard lock(formatsMutex);
    const bool supported = negotiatedFormats.count(format) != 0;
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, TraceFileId::Config, 11, traceMessageValues,
              "isDataFormatSupported", format, supported ? 1u : 0u);
    return supported;
}

bool Config::isDndConfigured() {
    return dndConfigured.load();
}

bool Config::isModeActive() {
    return mode.load() != InactiveMode;
}

void Config::forgetNegotiatedFormats() {
    std::lock_guard lock(formatsMutex);
    negotiatedFormats.clear();
    negotiated = false;
}
