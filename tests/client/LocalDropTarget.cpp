#include "client/LocalDropTarget.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "client/ClientSession.h"
#include "client/DndClient.h"
#include "client/DropTargetProxy.h"
#include "protocol/DndApi.h"

namespace client_tests {
namespace {

std::mutex feedbackMutex;
std::condition_variable feedbackArrived;
int feedbackCount = 0;

// Counts the server's feedbacks; the client's own callback has stored the effect in the drop target.
void feedbackToTarget(void*, uint32_t, DWORD) {
    std::lock_guard lock(feedbackMutex);
    ++feedbackCount;
    feedbackArrived.notify_all();
}

} // namespace

LocalDropTarget& LocalDropTarget::get() {
    // Never destroyed: the module's drop target keeps its window for the rest of the process.
    static LocalDropTarget* target = new LocalDropTarget();
    return *target;
}

LocalDropTarget::LocalDropTarget() : placement_{760, 420, 1000, 660}, thread_(placement_) {
    ClientSession::get().ensureAllFeatures(); // starts the client
    HRESULT registered = E_FAIL;
    if (!thread_.run([&] {
            registered = DnD::getDropTargetProxy()->registerDropTargetWindow(thread_.window(), false);
        }))
        throw std::runtime_error("the drop target's thread did not answer");
    if (registered != S_OK) throw std::runtime_error("the drop target's window was not registered");
    DND_AddSendFeedbackCallback(nullptr, &feedbackToTarget);
}

int LocalDropTarget::feedbacks() const {
    std::lock_guard lock(feedbackMutex);
    return feedbackCount;
}

bool LocalDropTarget::waitForFeedback(int after, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(feedbackMutex);
    return feedbackArrived.wait_for(lock, timeout, [after] { return feedbackCount > after; });
}

POINT LocalDropTarget::centre() const {
    return POINT{(placement_.left + placement_.right) / 2, (placement_.top + placement_.bottom) / 2};
}

} // namespace client_tests
