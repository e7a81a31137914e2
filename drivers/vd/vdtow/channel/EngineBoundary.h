#pragma once
// The one guard at every place where the engine calls into the module: nothing thrown inside may
// unwind into the engine. Exceptions are traced and become `failureStatus`.
#include <cstdint>
#include <exception>

#include "diagnostics/Trace.h"

template <class Body>
uint32_t guardEngineCall(const char* name, uint32_t failureStatus, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::ModuleEntry, 11, traceMessage_ss, name, e.what());
    } catch (...) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::ModuleEntry, 11, traceMessage_ss, name,
                  "unknown exception");
    }
    return failureStatus;
}
