/*
 * Checks that Singleton builds one instance when several threads ask at once, recovers from a
 * constructor that throws, and later returns the same pointer. It also checks that ScopedLock
 * holds a CriticalSection for its scope and releases it on normal and exceptional exit. The small
 * classes count their constructions in static members, which GetInstance calls raise for the whole
 * process. Whether a lock is free is tested from a second thread, joined before its result is
 * read.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <stdexcept>
#include <thread>
#include <vector>

#include "diagnostics/CriticalSection.h"
#include "diagnostics/ScopedLock.h"
#include "diagnostics/Singleton.h"

namespace {

// Private derivation with a private constructor, as the channel's singletons do.
class SlowToBuild : private Singleton<SlowToBuild> {
public:
    // Atomic because, if the guarantee broke, several threads would run the constructor at the
    // same time.
    static std::atomic<int> constructions;

private:
    // The base class has to reach both the private constructor and the private derivation to build
    // the instance.
    friend class Singleton<SlowToBuild>;
    SlowToBuild() {
        ++constructions;
        // Widens the window in which a second thread could construct too.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
};
std::atomic<int> SlowToBuild::constructions{0};

class FailsFirst : public Singleton<FailsFirst> {
public:
    FailsFirst() {
        // The attempt is counted before the throw, so the counter reads 1 after the failure and 2
        // after the retry.
        if (attempts++ == 0) throw std::runtime_error("first construction fails");
    }
    static int attempts;
    // Makes the lock that guards construction reachable for the test.
    static CriticalSection& lockOfInstance() { return instanceLock(); }
};
int FailsFirst::attempts = 0;

class Plain : public Singleton<Plain> {
public:
    Plain() { ++constructions; }
    static int constructions;
};
int Plain::constructions = 0;

} // namespace

TEST(Singleton, ConcurrentFirstCallsConstructOnce) {
    constexpr int threadCount = 8;
    std::latch start(threadCount);
    std::vector<SlowToBuild*> seen(threadCount, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < threadCount; ++i) {
        threads.emplace_back([&, i] {
            // Holds every thread until all eight have started, so that their first calls overlap.
            start.arrive_and_wait();
            // Each thread writes only its own element of a vector that is already at full size, so
            // no lock is needed. The call names the base because the private derivation hides
            // GetInstance in SlowToBuild.
            seen[i] = Singleton<SlowToBuild>::GetInstance();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(1, SlowToBuild::constructions.load());
    // Without this check, eight null pointers would pass as equal.
    ASSERT_NE(nullptr, seen[0]);
    for (SlowToBuild* instance : seen)
        EXPECT_EQ(seen[0], instance);
}

TEST(Singleton, AFailedConstructionLeavesTheLockFreeAndTheNextCallConstructs) {
    EXPECT_THROW(Singleton<FailsFirst>::GetInstance(), std::runtime_error);
    EXPECT_EQ(1, FailsFirst::attempts);

    bool taken = false;
    // A lock may let its owner enter again, so a try from the main thread could succeed even if
    // the failed construction had left it held.
    std::thread other([&] {
        taken = FailsFirst::lockOfInstance().try_lock();
        if (taken) FailsFirst::lockOfInstance().unlock();
    });
    other.join();
    EXPECT_TRUE(taken);

    FailsFirst* instance = Singleton<FailsFirst>::GetInstance();
    ASSERT_NE(nullptr, instance);
    EXPECT_EQ(2, FailsFirst::attempts);
    EXPECT_EQ(instance, Singleton<FailsFirst>::GetInstance());
    EXPECT_EQ(2, FailsFirst::attempts);
}

TEST(Singleton, LaterCallsReturnTheSameInstanceWithoutConstructing) {
    Plain* first = Plain::GetInstance();
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(first, Singleton<Plain>::GetInstance());
    EXPECT_EQ(1, Plain::constructions);
}

TEST(CriticalSection, ExcludesOtherThreadsWhileAScopedLockHoldsIt) {
    CriticalSection section(0);
    // Starts as the opposite of the expected result, so a probe that never ran would fail the
    // test.
    std::atomic<bool> takenByOther{true};
    {
        ScopedLock lock(section);
        std::thread other([&] {
            takenByOther = section.try_lock();
            if (takenByOther) section.unlock();
        });
        other.join();
    }
    EXPECT_FALSE(takenByOther.load());
    std::thread after([&] {
        takenByOther = section.try_lock();
        if (takenByOther) section.unlock();
    });
    after.join();
    EXPECT_TRUE(takenByOther.load());
}

TEST(CriticalSection, ScopedLockReleasesWhenAnExceptionLeavesTheScope) {
    CriticalSection section(4000);
    // Unwinding destroys the ScopedLock before the handler runs, so the section must be free by
    // the time the probe starts.
    try {
        ScopedLock lock(section);
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    bool taken = false;
    std::thread other([&] {
        taken = section.try_lock();
        if (taken) section.unlock();
    });
    other.join();
    EXPECT_TRUE(taken);
}
