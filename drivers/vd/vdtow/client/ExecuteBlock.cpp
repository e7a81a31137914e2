#include "client/ExecuteBlock.h"

#include <exception>

#include "client/ClientExceptions.h"
#include "diagnostics/Trace.h"

namespace {
constexpr const char* kName = "executeBlockAndHandleExceptions";

// Traced under the window utilities' file identifier, which numbers these messages with its own.
void traceCaught(uint16_t number, const char* text) noexcept {
    DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::WindowUtilities, number, traceMessage_ss, kName,
              text != nullptr ? text : "NULL");
}
} // namespace

void executeBlockAndHandleExceptions(std::function<void()> block) noexcept {
    try {
        block(); // an empty block throws std::bad_function_call, caught below like any other
    } catch (const DndException& e) {
        traceCaught(29, e.what());
    } catch (const std::exception& e) {
        traceCaught(30, e.what());
    } catch (...) {
        DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::WindowUtilities, 31, traceMessage_s, kName);
    }
}
