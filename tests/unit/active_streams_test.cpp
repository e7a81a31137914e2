// The stream registries: membership without references, a reference taken under the lock, and the
// release of what is still registered.
#include <gtest/gtest.h>
#include <windows.h>

#include <shlwapi.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <new>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "client/ComObject.h"
#include "client/data/ActiveStreams.h"
#include "diagnostics/TraceFileIds.h"
#include "support/ReferenceCount.h"
#include "support/StreamStubs.h"
#include "support/StressThreads.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

// Allocations of this program can be made to fail, one at a time: the registry must come out of a
// failed addition as it went in.
namespace {
// A countdown: set to 2, it lets two allocations through, reaching 0, and the third throws. It is
// thread-local, so arming it on the test's thread leaves the allocations of other threads alone.
thread_local int allocationsBeforeFailure = -1; // -1: none fails
} // namespace

// The replacements pair malloc with free, which the compiler cannot see through its inlining.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    if (allocationsBeforeFailure == 0) {
        // Disarmed before the throw, so that one arming fails one allocation and the code that
        // handles the exception can allocate again.
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    // malloc(0) may return null, which would look like exhausted memory here, while operator new
    // has to give a block even for size 0.
    if (void* block = std::malloc(size != 0 ? size : 1)) return block;
    throw std::bad_alloc();
}
// Replaced together with operator new, because its blocks come from malloc and have to go back
// through free. The default array forms end up in these functions too.
void operator delete(void* block) noexcept {
    std::free(block);
}
// The sized form, which the compiler may call where it knows the size; free has no use for it.
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
#pragma GCC diagnostic pop

namespace {

// Each call makes a separate stream, with no initial data. Registering takes no reference, so a
// test has to hold the returned pointer for as long as the stream is registered.
ComPtr<IStream> memoryStream() {
    return adoptComPtr(SHCreateMemStream(nullptr, 0));
}

TEST(ActiveStreams, MembershipTakesNoReferenceAndAStreamIsKeptOnce) {
    ActiveStreams registry;
    ComPtr<IStream> stream = memoryStream();
    // Counts are compared with this baseline, so the tests do not depend on how many references a
    // new stream starts with.
    const ULONG before = referencesOf(stream.Get());
    registry.addToActiveStreams(stream.Get());
    // The second addition must not make a second entry: the single removal further down has to be
    // enough to undo both.
    registry.addToActiveStreams(stream.Get());
    EXPECT_EQ(referencesOf(stream.Get()), before);
    EXPECT_TRUE(registry.isActiveStream(stream.Get()));
    EXPECT_FALSE(registry.isActiveStream(nullptr));

    ComPtr<IStream> other = memoryStream();
    // Removing a stream that was never added must do nothing, and above all must leave the
    // registered one in place.
    registry.removeFromActiveStreams(other.Get());
    EXPECT_FALSE(registry.isActiveStream(other.Get()));
    EXPECT_TRUE(registry.isActiveStream(stream.Get()));
    registry.removeFromActiveStreams(stream.Get());
    EXPECT_FALSE(registry.isActiveStream(stream.Get()));
    EXPECT_EQ(referencesOf(stream.Get()), before);
}

TEST(ActiveStreams, AnAdditionThatRunsOutOfMemoryLeavesNothingRegistered) {
    ActiveStreams registry;
    ComPtr<IStream> stream = memoryStream();
    int failures = 0;
    // Fails the first allocation of an addition, then the second, and so on until one addition
    // gets through. If an addition allocates twice, passes 0 and 1 fail, pass 2 succeeds and
    // breaks out, and failures ends at 2.
    for (int allocation = 0; allocation < 100; ++allocation) {
        // Armed right before the call, so that the countdown is spent on the registry's
        // allocations and not on the test's own.
        allocationsBeforeFailure = allocation;
        try {
            const uint64_t handle = registry.addToActiveStreams(stream.Get());
            // Disarmed before the checks, which may allocate themselves and would otherwise use up
            // what is left of the countdown.
            allocationsBeforeFailure = -1;
            EXPECT_NE(handle, 0u);
            EXPECT_EQ(registry.count(), 1u);
            EXPECT_EQ(registry.takeActiveStream(handle).Get(), stream.Get());
            break;
        } catch (const std::bad_alloc&) {
            allocationsBeforeFailure = -1;
            ++failures;
            // Both views must agree after a failure: an entry left behind by the insertion that
            // did succeed would show in the count or in the lookup.
            EXPECT_EQ(registry.count(), 0u) << "allocation " << allocation << " failed";
            EXPECT_FALSE(registry.isActiveStream(stream.Get())) << "allocation " << allocation << " failed";
        }
    }
    // With fewer than two failures, the case where the first insertion has to be undone would not
    // have been reached.
    EXPECT_GE(failures, 2) << "both insertions were made to fail";
    registry.removeFromActiveStreams(stream.Get());
}

TEST(ActiveStreams, ExtractingHandsOverTheRegistrysReference) {
    ActiveStreams registry;
    ComPtr<IStream> stream = memoryStream();
    const ULONG before = referencesOf(stream.Get());
    // 0 is also what a refused addition returns, so it must never name a stream.
    EXPECT_EQ(registry.extractActiveStream(0), nullptr);
    stream->AddRef(); // the reference that the registry holds while the stream is registered
    const uint64_t handle = registry.addToActiveStreams(stream.Get());
    ASSERT_NE(handle, 0u);
    {
        ComPtr<IStream> extracted = registry.extractActiveStream(handle);
        EXPECT_EQ(extracted.Get(), stream.Get());
        EXPECT_FALSE(registry.isActiveStream(stream.Get()));
        // The AddRef above accounts for the one extra reference, which has moved into the
        // extracted pointer. Had extraction added its own, the count would be before + 2.
        EXPECT_EQ(referencesOf(stream.Get()), before + 1) << "the registry's reference, not a further one";
    }
    EXPECT_EQ(referencesOf(stream.Get()), before) << "released with the extracted pointer";
}

TEST(ActiveStreams, TakingAStreamGivesAReferenceOfItsOwn) {
    ActiveStreams registry;
    ComPtr<IStream> stream = memoryStream();
    const ULONG before = referencesOf(stream.Get());
    // Asked once before the stream is registered and again after, so that a match by address would
    // show in the second call.
    EXPECT_EQ(registry.takeActiveStream(reinterpret_cast<uintptr_t>(stream.Get())), nullptr);
    const uint64_t handle = registry.addToActiveStreams(stream.Get());
    EXPECT_EQ(registry.takeActiveStream(reinterpret_cast<uintptr_t>(stream.Get())), nullptr)
        << "a stream goes by its handle, not by its address";
    {
        ComPtr<IStream> taken = registry.takeActiveStream(handle);
        EXPECT_EQ(taken.Get(), stream.Get());
        // The extra reference belongs to the taken pointer and goes with it at the end of the
        // block, while the stream stays registered.
        EXPECT_EQ(referencesOf(stream.Get()), before + 1);
    }
    EXPECT_EQ(referencesOf(stream.Get()), before);
    registry.removeFromActiveStreams(stream.Get());
}

TEST(ActiveStreams, AHandleThatWentStaleNamesNoStreamRegisteredAfterIt) {
    ActiveStreams registry;
    ComPtr<IStream> stream = memoryStream();
    const uint64_t first = registry.addToActiveStreams(stream.Get());
    EXPECT_EQ(registry.addToActiveStreams(stream.Get()), first)
        << "a stream registered twice keeps its handle";
    registry.removeFromActiveStreams(stream.Get());
    // The same address again, as the allocator hands out a freed stream's memory to the next one.
    const uint64_t second = registry.addToActiveStreams(stream.Get());
    // The stream and its address are the same, so a handle derived from the address alone would
    // come out equal and fail here.
    EXPECT_NE(second, first);
    // Neither lookup may accept the old handle, although the stream it once named is registered
    // again under the second one.
    EXPECT_EQ(registry.takeActiveStream(first), nullptr);
    EXPECT_EQ(registry.extractActiveStream(first), nullptr);
    EXPECT_EQ(registry.takeActiveStream(second).Get(), stream.Get());
    registry.setOpen(false);
    // The refusal shows as handle 0. The temporary stream lives until the end of this statement,
    // so the call gets a valid pointer.
    EXPECT_EQ(registry.addToActiveStreams(memoryStream().Get()), 0u) << "a closed registry takes no stream";
    registry.removeFromActiveStreams(stream.Get());
}

TEST(ActiveStreams, ReleaseAllLetsGoOfEachRegisteredReferenceOnceAndEmpties) {
    ActiveStreams registry;
    ComPtr<IStream> kept = memoryStream();
    const ULONG before = referencesOf(kept.Get());
    kept.Get()->AddRef(); // the registry's reference
    registry.addToActiveStreams(kept.Get());
    // Added twice with only one reference given: releasing once per addition would bring the count
    // below the baseline.
    registry.addToActiveStreams(kept.Get());
    // Made after the additions, so that it keeps only what the release traces.
    TraceSink sink;
    registry.releaseAllActiveStreams();
    EXPECT_EQ(referencesOf(kept.Get()), before);
    EXPECT_FALSE(registry.isActiveStream(kept.Get()));
    // Message 15 comes once for each stream released, and 16 once at the end, with the set already
    // empty.
    EXPECT_EQ(sink.find(TraceFileId::ActiveStreams, 15).size(), 1u);
    const auto done = sink.find(TraceFileId::ActiveStreams, 16);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].wstr(1), L"Reader: allActiveStreams: count=0");

    sink.clear();
    // On an empty registry the call still traces its entry, message 14, but has no stream to
    // report in message 15.
    registry.releaseAllActiveStreams();
    EXPECT_EQ(sink.find(TraceFileId::ActiveStreams, 14).size(), 1u);
    EXPECT_TRUE(sink.find(TraceFileId::ActiveStreams, 15).empty());
}

TEST(ActiveStreams, TextNamesTheCountAndEachStreamInSixteenHexDigits) {
    ComPtr<IStream> a = memoryStream();
    ComPtr<IStream> b = memoryStream();
    // Two streams give the count and then two entries of the form " stream=0x", sixteen digits and
    // a full stop. The pattern leaves the order of the streams open, and regex_match requires the
    // whole text to fit.
    const std::wstring text = ActiveStreams::to_string({a.Get(), b.Get()});
    EXPECT_TRUE(std::regex_match(
        text, std::wregex(L"Reader: allActiveStreams: count=2( stream=0x[0-9A-F]{16}\\.){2}")))
        << std::string(text.begin(), text.end());
}

TEST(ActiveStreams, UsersOnSeveralThreadsAtOnce) {
    ActiveStreams registry;
    std::vector<ComPtr<IStream>> streams;
    for (int i = 0; i < 8; ++i)
        streams.push_back(memoryStream());
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                // Each thread walks through all eight streams from a different start. Thread 0 in
                // round 1 and thread 1 in round 0 both use stream 1, so they meet on a stream when
                // their rounds drift apart.
                IStream* s = streams[(t + round) % streams.size()].Get();
                const uint64_t handle = registry.addToActiveStreams(s);
                // May be null, as another thread can remove the same stream between the addition
                // and this lookup; hence nothing is checked here.
                ComPtr<IStream> taken = registry.takeActiveStream(handle);
                registry.removeFromActiveStreams(s);
            }
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Each thread follows its addition with a removal, so whatever the interleaving, the last
    // operation on each stream was a removal.
    for (const ComPtr<IStream>& s : streams)
        EXPECT_FALSE(registry.isActiveStream(s.Get()));
}

// A stream whose memory outlives its last reference, so that a reference taken after the last one went
// is counted instead of being a use of freed memory. Its AddRef holds on for 20 us before it counts: a
// lookup that took its reference outside the registry's lock would leave a release on another thread all
// that time. It spins instead of yielding: with the cores busy, each yield gave a whole time slice away
// while the lookup held the lock, and the rounds outlasted the test's bound.
class WatchedStream final : public StreamStubs<IStream> {
public:
    // Shared by all instances, so a test compares it with the value it had at the start.
    static inline std::atomic<int> revived{0}; // references taken after the last one went

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        // These three interfaces form one chain of single inheritance, so the same pointer serves
        // for each of them.
        if (iid != IID_IUnknown && iid != IID_ISequentialStream && iid != IID_IStream) return E_NOINTERFACE;
        *object = static_cast<IStream*>(this);
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
        while (std::chrono::steady_clock::now() < until) {
        }
        // fetch_add returns the count before the increment; 0 there means that the last reference
        // had already gone.
        const ULONG before = refs.fetch_add(1);
        if (before == 0) ++revived;
        return before + 1;
    }
    // Reaching 0 deletes nothing: the test owns the object, so a late AddRef still finds valid
    // memory.
    STDMETHODIMP_(ULONG) Release() override { return refs.fetch_sub(1) - 1; }

private:
    // Starts at 1, so the test registers a new stream without an AddRef, and extracting and
    // resetting it gives that one back.
    std::atomic<ULONG> refs{1}; // the registry's
};

// The server reads a stream on one of the driver's threads while it releases the stream on another: a
// lookup either takes its reference before the release lets go of the registry's, or finds nothing.
TEST(ActiveStreams, ALookupRacingTheLastReleaseTakesItsReferenceFirstOrFindsNothing) {
    ActiveStreams registry;
    constexpr int Rounds = 3000;
    std::vector<std::unique_ptr<WatchedStream>> streams; // kept until the end, whatever their counts
    streams.reserve(Rounds);
    // 0 until the first stream is registered, so early lookups find nothing.
    std::atomic<uint64_t> current{0};
    std::atomic<bool> stop{false};
    std::atomic<int> found{0};
    const int revivedBefore = WatchedStream::revived.load();
    StressThreads threads;
    for (int t = 0; t < 3; ++t) {
        threads.run([&] {
            while (!stop) {
                // The reference taken is dropped again within the condition. If the lookup came
                // first, the count goes from 1 to 2, the extraction's reset brings it to 1, and
                // this release to 0.
                if (registry.takeActiveStream(current.load())) ++found;
            }
        });
    }
    threads.run([&] {
        for (int round = 0; round < Rounds; ++round) {
            streams.push_back(std::make_unique<WatchedStream>());
            const uint64_t handle = registry.addToActiveStreams(streams.back().get());
            current = handle;
            // Gives the lookups a chance to run while the stream is registered; without such
            // meetings the race would go untested.
            std::this_thread::yield();
            registry.extractActiveStream(handle).Reset();
        }
        stop = true;
    });
    ASSERT_TRUE(threads.finishWithin(std::chrono::seconds(60)));
    EXPECT_EQ(WatchedStream::revived.load(), revivedBefore) << "a stream was taken after it was let go of";
    // Keeps the test from passing emptily: with no successful lookup, the zero above would prove
    // nothing.
    EXPECT_GT(found.load(), 0) << "no lookup met a registered stream";
    EXPECT_EQ(registry.count(), 0u);
}

TEST(ActiveStreams, EachTraceSiteHasItsFlagLevelNameAndArgumentSizes) {
    ComPtr<IStream> stream = memoryStream();
    auto made = [] { ActiveStreams registry; };
    // One run passes three sites: the addition and both sides of the removal. Each lambda builds a
    // registry of its own because expectTraceSite runs it three times, and each run has to start
    // from the same state.
    auto added = [&] {
        ActiveStreams registry;
        registry.addToActiveStreams(stream.Get());
        registry.removeFromActiveStreams(stream.Get());
    };
    auto released = [&] {
        ActiveStreams registry;
        // Balanced by the release within the same run, so repeated runs leave the stream's count
        // unchanged.
        stream->AddRef(); // the registry's reference
        registry.addToActiveStreams(stream.Get());
        registry.releaseAllActiveStreams();
    };
    auto asked = [&] {
        ActiveStreams registry;
        registry.isActiveStream(stream.Get());
    };
    const TraceGuid file = TraceFileId::ActiveStreams;
    // A row's kinds describe its arguments in order: "squ" is the narrow name, an eight-byte
    // stream address and a four-byte answer. The level is the lowest that lets the message
    // through, so a row with 12 is also tried at 11 and must stay silent.
    const TraceSite sites[] = {
        {"construction", file, 10, KVT_ENTRYEXIT, 12, "ActiveStreams", 1, made, "s"},
        {"added", file, 11, KVT_ENTRYEXIT, 12, "addToActiveStreams", 2, added, "sw"},
        {"before a removal", file, 12, KVT_ENTRYEXIT, 12, "removeFromActiveStreams", 2, added, "sw"},
        {"after a removal", file, 13, KVT_ENTRYEXIT, 12, "removeFromActiveStreams", 2, added, "sw"},
        {"release all entered", file, 14, KVT_ENTRYEXIT, 12, "releaseAllActiveStreams", 1, released, "s"},
        {"before each release", file, 15, KVT_INFO, 9, "releaseAllActiveStreams", 2, released, "sq"},
        {"emptied", file, 16, KVT_ENTRYEXIT, 12, "releaseAllActiveStreams", 2, released, "sw"},
        {"asked", file, 17, KVT_ENTRYEXIT, 12, "isActiveStream", 3, asked, "squ"},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

TEST(ActiveStreams, TheTwoRegistriesExistFromTheLoadOn) {
    TraceSink sink;
    EXPECT_FALSE(proxyActiveStreams().isActiveStream(nullptr));
    EXPECT_FALSE(readerActiveStreams().isActiveStream(nullptr));
    // One question to each registry, hence two messages; a construction within the sink's life
    // would have shown as message 10.
    EXPECT_EQ(sink.find(TraceFileId::ActiveStreams, 17).size(), 2u);
    EXPECT_TRUE(sink.find(TraceFileId::ActiveStreams, 10).empty()) << "not made by their first use";
}

TEST(ActiveStreams, TheTraceLinesCarryTheSetAndTheStream) {
    ActiveStreams registry;
    ComPtr<IStream> stream = memoryStream();
    TraceSink sink;
    registry.addToActiveStreams(stream.Get());
    EXPECT_TRUE(registry.isActiveStream(stream.Get()));
    registry.removeFromActiveStreams(stream.Get());
    // The expected text is built from a set holding just this stream, so it stands for the
    // registry's content after the addition and before the removal.
    const std::wstring one = ActiveStreams::to_string({stream.Get()});
    EXPECT_EQ(sink.find(TraceFileId::ActiveStreams, 11).at(0).wstr(1), one);
    const TraceRecord asked = sink.find(TraceFileId::ActiveStreams, 17).at(0);
    EXPECT_EQ(asked.u64(1), reinterpret_cast<uintptr_t>(stream.Get()));
    // The answer is sent as a 32-bit number, 1 for a registered stream.
    EXPECT_EQ(asked.u32(2), 1u);
    EXPECT_EQ(sink.find(TraceFileId::ActiveStreams, 12).at(0).wstr(1), one) << "before the removal";
    EXPECT_EQ(sink.find(TraceFileId::ActiveStreams, 13).at(0).wstr(1), L"Reader: allActiveStreams: count=0");
}

} // namespace
