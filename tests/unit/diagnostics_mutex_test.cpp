// The module's mutex: it excludes, hands the lock over in the order it was asked for, and goes on working
// while another module of the process closes handle values it does not own, as a close of a stale value
// does: every value made since a contention began is closed, while a thread waits for the lock or between
// two contentions. The waiter still gets the lock, and later locks still exclude.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <ostream>
#include <thread>
#include <type_traits>

#include "channel/HandleHolder.h"
#include "diagnostics/Mutex.h"
#include "support/StressThreads.h"

namespace {

constexpr DWORD kBoundMs = 5000;

static_assert(std::is_trivially_destructible_v<Mutex>);
static_assert(std::is_nothrow_default_constructible_v<Mutex>);
constinit Mutex staticMutex; // one at namespace scope is ready before any static constructor runs

HANDLE newEvent() {
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);
}

bool isOpen(uintptr_t value) {
    DWORD flags = 0;
    return GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != FALSE;
}

// The value of the process's next handle: under Wine a new handle takes the lowest free value.
uintptr_t nextHandleValue() {
    const HandleHolder probe(newEvent());
    return reinterpret_cast<uintptr_t>(probe.get());
}

// Closes every value from `first` up to the next free one that is open; returns how many it closed.
int closeValuesMadeSince(uintptr_t first) {
    const uintptr_t next = nextHandleValue();
    int closed = 0;
    for (uintptr_t value = first; value < next; value += 4) {
        if (isOpen(value) && CloseHandle(reinterpret_cast<HANDLE>(value))) ++closed;
    }
    return closed;
}

// A thread that holds the lock and one that waits for it, both made before any value is counted, so that
// none of their own handles is closed. A thread that stays blocked in the lock is left behind with the
// state it shares, so that the test fails at its bound instead of hanging.
class Contention {
public:
    Contention() {
        holder = std::thread([s = shared] {
            for (;;) {
                WaitForSingleObject(s->goHold.get(), INFINITE); // set by round() and by the destructor
                if (s->stop) break;
                s->mutex.lock();
                SetEvent(s->held.get());
                WaitForSingleObject(s->release.get(), INFINITE); // set by round() and by the destructor
                s->mutex.unlock();
            }
            SetEvent(s->holderEnded.get());
        });
        waiter = std::thread([s = shared] {
            for (;;) {
                WaitForSingleObject(s->goWait.get(), INFINITE); // set by round() and by the destructor
                if (s->stop) break;
                SetEvent(s->asking.get());
                try {
                    s->mutex.lock();
                    s->mutex.unlock();
                } catch (...) {
                    s->lockFailed = true; // the standard mutex throws when its event has gone
                }
                SetEvent(s->got.get());
            }
            SetEvent(s->waiterEnded.get());
        });
    }

    ~Contention() {
        shared->stop = true;
        SetEvent(shared->goHold.get());
        SetEvent(shared->release.get());
        SetEvent(shared->goWait.get());
        endWithin(holder, shared->holderEnded.get());
        endWithin(waiter, shared->waiterEnded.get());
    }

    // The holder takes the lock and the waiter asks for it; once the waiter waits, `whileWaiting` runs
    // with the first value made since the contention began, then the holder lets go.
    template <class WhileWaiting> testing::AssertionResult round(WhileWaiting&& whileWaiting) {
        const uintptr_t first = nextHandleValue();
        SetEvent(shared->goHold.get());
        if (WaitForSingleObject(shared->held.get(), kBoundMs) != WAIT_OBJECT_0)
            return testing::AssertionFailure() << "the holder did not take the lock";
        SetEvent(shared->goWait.get());
        if (WaitForSingleObject(shared->asking.get(), kBoundMs) != WAIT_OBJECT_0)
            return testing::AssertionFailure() << "the waiter did not ask for the lock";
        // A lock that makes a kernel object for its waiter shows it at `first`; one that makes none shows
        // nothing to wait for, and its waiter has this long to block. Sleep, since polling through the
        // threads runtime could make a handle of its own.
        for (int i = 0; i < 50 && !isOpen(first); ++i)
            Sleep(10);
        if (WaitForSingleObject(shared->got.get(), 0) == WAIT_OBJECT_0)
            return testing::AssertionFailure()
                   << (shared->lockFailed ? "the waiter's lock failed"
                                          : "the waiter got the lock while the holder held it");
        whileWaiting(first);
        SetEvent(shared->release.get());
        if (WaitForSingleObject(shared->got.get(), kBoundMs) != WAIT_OBJECT_0)
            return testing::AssertionFailure()
                   << "the waiter did not get the lock within " << kBoundMs << " ms of the holder letting go";
        if (shared->lockFailed) return testing::AssertionFailure() << "the waiter's lock failed";
        return testing::AssertionSuccess();
    }

    // Two threads lock and unlock it many times, each adding to a count that only the lock guards.
    testing::AssertionResult laterLocksExclude() {
        constexpr int kCycles = 20000;
        auto count = std::make_shared<int>(0);
        StressThreads threads;
        for (int t = 0; t < 2; ++t) {
            threads.run([s = shared, count] {
                for (int i = 0; i < kCycles; ++i) {
                    const std::lock_guard lock(s->mutex);
                    ++*count;
                }
            });
        }
        if (!threads.finishWithin(std::chrono::milliseconds(kBoundMs)))
            return testing::AssertionFailure()
                   << "later lock cycles did not end within " << kBoundMs << " ms";
        if (*count != 2 * kCycles)
            return testing::AssertionFailure()
                   << "later lock cycles counted " << *count << " of " << 2 * kCycles;
        if (!shared->mutex.try_lock()) return testing::AssertionFailure() << "the free lock cannot be taken";
        shared->mutex.unlock();
        return testing::AssertionSuccess();
    }

private:
    struct Shared {
        Mutex mutex;
        HandleHolder goHold{newEvent()}, held{newEvent()}, release{newEvent()};
        HandleHolder goWait{newEvent()}, asking{newEvent()}, got{newEvent()};
        HandleHolder holderEnded{newEvent()}, waiterEnded{newEvent()};
        std::atomic<bool> stop{false};
        std::atomic<bool> lockFailed{false};
    };

    static void endWithin(std::thread& thread, HANDLE ended) {
        if (WaitForSingleObject(ended, kBoundMs) == WAIT_OBJECT_0)
            thread.join();
        else
            thread.detach();
    }

    std::shared_ptr<Shared> shared = std::make_shared<Shared>();
    std::thread holder;
    std::thread waiter;
};

struct StrayCloseCase {
    const char* name;
    bool whileWaiting; // else between two contentions
};

void PrintTo(const StrayCloseCase& strayClose, std::ostream* out) {
    *out << strayClose.name;
}

class MutexAfterAStrayClose : public testing::TestWithParam<StrayCloseCase> {};

} // namespace

TEST(Mutex, ExcludesOtherThreadsWhileHeld) {
    bool takenByOther = true;
    {
        const std::lock_guard lock(staticMutex);
        std::thread([&] {
            takenByOther = staticMutex.try_lock();
            if (takenByOther) staticMutex.unlock();
        }).join();
    }
    EXPECT_FALSE(takenByOther);
    std::thread([&] {
        std::unique_lock lock(staticMutex, std::try_to_lock);
        takenByOther = lock.owns_lock();
    }).join();
    EXPECT_TRUE(takenByOther);
}

// Three threads take the lock again and again, each holding it a while, and a fourth asks for it. Taken
// in the order asked for, the others have it about three times for each of its turns.
TEST(Mutex, AThreadThatAsksGetsItsTurnWhileOthersTakeItAgainAndAgain) {
    constexpr int kTurns = 200;
    static constexpr std::chrono::seconds kAskingFor{10};
    struct Counts {
        Mutex mutex;
        long others = 0; // under mutex
        int turns = 0;   // under mutex
        std::atomic<bool> stop{false};
    };
    auto counts = std::make_shared<Counts>();
    StressThreads threads;
    for (int t = 0; t < 3; ++t) {
        threads.run([counts] {
            while (!counts->stop) {
                const std::lock_guard lock(counts->mutex);
                for (int i = 0; i < 20; ++i)
                    std::this_thread::yield();
                ++counts->others;
            }
        });
    }
    threads.run([counts] {
        const auto end = std::chrono::steady_clock::now() + kAskingFor;
        for (int turn = 0; turn < kTurns && std::chrono::steady_clock::now() < end; ++turn) {
            const std::lock_guard lock(counts->mutex);
            ++counts->turns;
        }
        counts->stop = true;
    });
    ASSERT_TRUE(threads.finishWithin(2 * kAskingFor + std::chrono::milliseconds(kBoundMs)));
    // Under load it may have fewer turns in that time; what it had is what the others are measured by.
    ASSERT_GT(counts->turns, 0) << "the asking thread had no turn in " << kAskingFor.count() << " s";
    EXPECT_LE(counts->others, 30L * counts->turns)
        << "the others had it " << counts->others << " times while it had " << counts->turns << " turns";
}

TEST_P(MutexAfterAStrayClose, StillLetsTheWaiterInAndExcludes) {
    Contention contention;
    int closed = 0;
    if (GetParam().whileWaiting) {
        ASSERT_TRUE(contention.round([&](uintptr_t first) { closed = closeValuesMadeSince(first); }))
            << "after " << closed << " value(s) were closed";
    } else {
        const uintptr_t first = nextHandleValue();
        ASSERT_TRUE(contention.round([](uintptr_t) {}));
        closed = closeValuesMadeSince(first);
        ASSERT_TRUE(contention.round([](uintptr_t) {})) << "after " << closed << " value(s) were closed";
    }
    EXPECT_TRUE(contention.laterLocksExclude()) << "after " << closed << " value(s) were closed";
}

INSTANTIATE_TEST_SUITE_P(Cases, MutexAfterAStrayClose,
                         testing::Values(StrayCloseCase{"WhileAThreadWaits", true},
                                         StrayCloseCase{"BetweenTwoContentions", false}),
                         [](const testing::TestParamInfo<StrayCloseCase>& info) { return info.param.name; });
