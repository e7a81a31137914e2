// A static initialiser of another file may be the first to ask for a singleton, before the static
// objects of the file that holds the singleton's lock have been built: the lock must work then too.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <thread>

#include "diagnostics/Singleton.h"

namespace {

class AskedEarly : public Singleton<AskedEarly> {
public:
    static CriticalSection& lockOfInstance() { return instanceLock(); }
};

// What the early request got; left alive on purpose when the request never returns.
struct EarlyState {
    std::atomic<AskedEarly*> instance{nullptr};
};

struct EarlyRequest {
    EarlyState* state = new EarlyState();
    bool returned = false;

    // On a thread of its own, so that an unusable lock shows as a call that does not return, instead of
    // hanging the test program before main.
    EarlyRequest() {
        HANDLE thread = CreateThread(
            nullptr, 0,
            [](void* parameter) -> DWORD {
                static_cast<EarlyState*>(parameter)->instance = Singleton<AskedEarly>::GetInstance();
                return 0;
            },
            state, 0, nullptr);
        if (thread == nullptr) return;
        // Woken by the end of the request's thread.
        returned = WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
        CloseHandle(thread);
    }
};

EarlyRequest early;

TEST(Singleton, FirstAskedForFromAStaticInitialiserOfAnotherFile) {
    ASSERT_TRUE(early.returned) << "GetInstance from the static initialiser did not return";
    ASSERT_NE(early.state->instance.load(), nullptr);
    EXPECT_EQ(early.state->instance.load(), Singleton<AskedEarly>::GetInstance());

    bool taken = false;
    std::thread other([&] {
        taken = AskedEarly::lockOfInstance().try_lock();
        if (taken) AskedEarly::lockOfInstance().unlock();
    });
    other.join();
    EXPECT_TRUE(taken) << "the lock is held, or was never a working lock";
}

} // namespace
