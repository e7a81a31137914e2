#include "client/LocalDropTarget.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "client/DndClient.h"
#include "client/DropTargetProxy.h"
#include "client/data/DataTransferCallbacks.h"
#include "protocol/DndApi.h"

namespace client_tests {
namespace {

std::mutex feedbackMutex;
std::condition_variable feedbackArrived;
int feedbackCount = 0;

// What the client's own feedback callback will do once it is registered at start-up.
void feedbackToTarget(void*, uint32_t, DWORD effect) {
    DnD::getDropTargetProxy()->setCurrentEffect(effect);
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
    if (!thread_.run([this] { DnD::createDndTargetProxy(thread_.window()); }))
        throw std::runtime_error("the drop target's thread did not answer");
    DND_AddSendFeedbackCallback(nullptr, &feedbackToTarget);
    DataTransferBridge::initialize();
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
