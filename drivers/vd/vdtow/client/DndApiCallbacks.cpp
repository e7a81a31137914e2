/*
 * Passes events from the exported interface on to the drag-session controller and answers the
 * server's format offer itself. initialize registers free functions with a null context, so they
 * find their state through ConfigClient's instance and DnD's static methods. Drag start, feedback
 * and mouse leave run inside the exception-handling wrapper; the seamless window events call DnD
 * directly and drop its result. The format offer is the one event that sends a reply from here,
 * after the agreed formats have been stored in the configuration.
 */
#include "client/DndApiCallbacks.h"

#include <algorithm>
#include <iterator>
#include <set>
#include <vector>

#include "client/ConfigClient.h"
#include "client/DnD.h"
#include "client/ExecuteBlock.h"
#include "diagnostics/Trace.h"
#include "protocol/DndApi.h"

namespace DndApiBridge {
namespace {

constexpr const TraceGuid& kFile = TraceFileId::ClientInterfaceBridge;

// Only the thread that initialises the client reaches it.
bool registerOnce = true;

void traceName(uint16_t number, const char* name) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, number, traceMessage_s, name);
}

} // namespace

void initialize() {
    traceName(10, "initialize");
    // Start-up runs again after each completed handshake, and this flag keeps the same functions
    // from being added a second time.
    if (registerOnce) {
        // Results are not examined: the interface accepts every non-null callback.
        DND_AddDragStartCallback(nullptr, &onDragStart);
        DND_AddSendFeedbackCallback(nullptr, &onDndFeedback);
        DND_AddRegisterFormatCallback(nullptr, &onRegisterFormat);
        DND_AddMouseLeaveCallback(nullptr, &onMouseLeave);
        DND_AddSeamlessWindowCreatedCallback(nullptr, &onSeamlessWindowCreation);
        DND_AddSeamlessWindowDestroyedCallback(nullptr, &onDestroySeamlessWindow);
        registerOnce = false;
    }
    traceName(11, "initialize");
}

// Agrees on the formats both sides know. Sets are used because set_intersection needs sorted
// input, and they also remove duplicates: own formats 1, 13, 15 against an offer of 15, 2, 15, 13
// give 13, 15. The server's order is lost and the reply is in ascending order.
void onRegisterFormat(void*, uint32_t seq, uint8_t count, const uint32_t* formats) {
    traceName(14, "onRegisterFormat");
    ConfigClient* config = ConfigClient::GetInstance();
    const auto own = config->defaultDataFormats();
    const std::set<DataFormat> mine(own.begin(), own.end());
    const std::set<DataFormat> theirs(formats, formats + count);
    std::vector<DataFormat> common;
    std::set_intersection(mine.begin(), mine.end(), theirs.begin(), theirs.end(), std::back_inserter(common));
    // Stored before the reply goes out, so the configuration already holds the agreed set when the
    // server learns of it.
    config->setSupportedFormats(std::set<DataFormat>(common.begin(), common.end()));
    // The cast cannot cut the count: the result is a subset of an offer whose own count has 8
    // bits, so it holds at most 255 entries. No common format is still answered, with count 0 and
    // a null list.
    DND_RegisterFormatReply(seq, 0, static_cast<uint8_t>(common.size()),
                            common.empty() ? nullptr : common.data());
    traceName(15, "onRegisterFormat");
}

void onDragStart(void*, uint32_t, uint64_t object, DWORD keyState, DWORD x, DWORD y, DWORD effect,
                 uint8_t count, const uint32_t* formats) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 23, traceMessageValues, "onDragStart", object, keyState,
              x, y, effect);
    // The server's effect is only traced: a relayed drag always offers copy.
    constexpr DWORD kHandedOn = DROPEFFECT_COPY;
    executeBlockAndHandleExceptions(
        [&] { DnD::onDragEnter(object, keyState, x, y, kHandedOn, count, formats); });
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 24, traceMessageValues, "onDragStart", kHandedOn);
}

void onDndFeedback(void*, uint32_t seq, DWORD effect) {
    DND_TRACE(KVT_ENTRYEXIT, TraceLevelDetail, kFile, 27, traceMessageValues, "onDndFeedback", seq, effect);
    executeBlockAndHandleExceptions([&] { DnD::onDndFeedback(effect); });
    traceName(28, "onDndFeedback");
}

void onMouseLeave(void*, HWND window) {
    traceName(43, "onMouseLeave");
    executeBlockAndHandleExceptions([&] { DnD::onMouseLeave(window); });
    traceName(44, "onMouseLeave");
}

// The HRESULT is dropped, so a failed registration leaves no mark in this function's trace lines.
void onSeamlessWindowCreation(void*, HWND window) {
    traceName(45, "onSeamlessWindowCreation");
    DnD::registerSeamlessDropTargetWindow(window);
    traceName(46, "onSeamlessWindowCreation");
}

void onDestroySeamlessWindow(void*, HWND window) {
    DnD::revokeSeamlessDropTargetWindow(window);
    traceName(47, "onDestroySeamlessWindow");
}

} // namespace DndApiBridge
