// The DND_ interface inside the test process: registration, window-event routing, argument checks and
// the exception guard. Round trips with a server are covered by the integration tests.
#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <new>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "channel/DNDEx.h"
#include "protocol/DndApi.h"
#include "protocol/DndCallbackAdapter.h"
#include "protocol/DndFlags.h"
#include "protocol/IDNDProtocol.h"
#include "protocol/InvokeGuarded.h"
#include "support/StressThreads.h"
#include "support/TraceSink.h"

namespace {

using ::testing::ElementsAre;

// Registrations last for the whole process, so every test uses callbacks and windows of its own and
// looks only at the calls of its own callbacks.
struct WindowCall {
    // The template argument of the callback that ran, which is how a test finds its own calls
    // among all others.
    int callback;
    void* context;
    HWND window;
    int32_t nestedMouseLeave; // result of a mode-1 mouse leave made inside the callback, or -1

    // Lets ElementsAre compare whole records, context and nested result included.
    bool operator==(const WindowCall&) const = default;
};

// Guards the list below, since the stress test dispatches events, and so runs callbacks, on
// several threads at once.
std::mutex callsMutex;
std::vector<WindowCall> calls;

void record(const WindowCall& call) {
    const std::lock_guard<std::mutex> lock(callsMutex);
    calls.push_back(call);
}

// Returns a copy taken under the lock. The outer loop runs over the calls, so the result keeps the
// order in which they happened even when several callbacks are asked for, and tests rely on that
// to check interleaving.
std::vector<WindowCall> callsOf(std::initializer_list<int> ids) {
    const std::lock_guard<std::mutex> lock(callsMutex);
    std::vector<WindowCall> result;
    for (const WindowCall& call : calls) {
        for (int id : ids) {
            if (call.callback == id) {
                result.push_back(call);
            }
        }
    }
    return result;
}

// Each Id makes a separate function with its own address. Registration tells callbacks apart by
// address, so a new Id is a new callback, while the same Id again is a repeat.
template <int Id> void windowCallback(void* context, HWND window) {
    record({Id, context, window, -1});
}

// Re-enters the interface from inside a callback. The nested dispatch is finished before record()
// takes callsMutex, which matters because the nested dispatch may itself run callbacks that
// record.
template <int Id> void probingWindowCallback(void* context, HWND window) {
    record({Id, context, window, DND_DispatchMouseLeaveEvent(window, 1)});
}

// Leaves no record. It shows only through the traced exception and through the callbacks that run
// after it.
template <int Id> void throwingWindowCallback(void*, HWND) {
    throw std::runtime_error("callback failed");
}
// Throws something not derived from std::exception, so there is no what() text to trace.
template <int Id> void throwingIntWindowCallback(void*, HWND) {
    throw 42;
}

// The handles are invented numbers and no window stands behind them. Each test needs values of its
// own, because the set of known windows is shared by the whole process.
HWND fakeWindow(uintptr_t value) {
    return reinterpret_cast<HWND>(value);
}
// Widens a handle to 64 bits, the form in which the tests read it back from a trace record.
uint64_t handleValue(HWND window) {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(window));
}

// Only the addresses of these two matter, as contexts that can be told apart.
int contextA = 0;
int contextB = 0;

// The context is valid in every call, so the null callback is the only possible reason for the
// refusal.
TEST(DndRegistration, NullCallbackIsAnInvalidArgumentForEveryKind) {
    const std::vector<std::function<DNDResultCode()>> registrations = {
        [] { return DND_AddRegisterFormatCallback(&contextA, nullptr); },
        [] { return DND_AddPotentialDragCallback(&contextA, nullptr); },
        [] { return DND_AddDragStartCallback(&contextA, nullptr); },
        [] { return DND_AddDropStartCallback(&contextA, nullptr); },
        [] { return DND_AddSendFeedbackCallback(&contextA, nullptr); },
        [] { return DND_AddDragCompleteCallback(&contextA, nullptr); },
        [] { return DND_AddMouseLeaveCallback(&contextA, nullptr); },
        [] { return DND_AddSeamlessWindowCreatedCallback(&contextA, nullptr); },
        [] { return DND_AddSeamlessWindowDestroyedCallback(&contextA, nullptr); },
    };
    for (size_t i = 0; i < registrations.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, registrations[i]());
    }
}

// These do nothing and exist to give each kind of command a callback of the right signature to
// register.
void commandCallbackSeq(void*, uint32_t) {}
void registerFormatCallback(void*, uint32_t, uint8_t, const uint32_t*) {}
void dragStartCallback(void*, uint32_t, uint64_t, DWORD, DWORD, DWORD, DWORD, uint8_t, const uint32_t*) {}
void dropStartCallback(void*, uint32_t, uint64_t, DWORD, DWORD, DWORD, DWORD) {}
void sendFeedbackCallback(void*, uint32_t, DWORD) {}
void dragCompleteCallback(void*, uint32_t, uint64_t, DWORD, uint32_t) {}

TEST(DndRegistration, CommandCallbacksRegisterOnceAndAgainIsSuccess) {
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // The second round offers the same functions with another context. That still counts as a
        // repeat and reports success, since the context is not what identifies a registration.
        void* context = round == 0 ? &contextA : &contextB;
        EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddRegisterFormatCallback(context, &registerFormatCallback));
        EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddPotentialDragCallback(context, &commandCallbackSeq));
        EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddDragStartCallback(context, &dragStartCallback));
        EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddDropStartCallback(context, &dropStartCallback));
        EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddSendFeedbackCallback(context, &sendFeedbackCallback));
        EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddDragCompleteCallback(context, &dragCompleteCallback));
    }
}

// The null callbacks are refused, yet each call must leave its entry line, so the trace comes
// before the argument check. Nothing stays registered from this test.
TEST(DndRegistration, EntryOfEveryRegistrationIsTraced) {
    TraceSink sink;
    DND_AddRegisterFormatCallback(nullptr, nullptr);
    DND_AddPotentialDragCallback(nullptr, nullptr);
    DND_AddDragStartCallback(nullptr, nullptr);
    DND_AddDropStartCallback(nullptr, nullptr);
    DND_AddSendFeedbackCallback(nullptr, nullptr);
    DND_AddDragCompleteCallback(nullptr, nullptr);
    DND_AddMouseLeaveCallback(nullptr, nullptr);
    DND_AddSeamlessWindowCreatedCallback(nullptr, nullptr);
    DND_AddSeamlessWindowDestroyedCallback(nullptr, nullptr);
    // The numbers follow the order of the calls above: 18 for the register format callback, down
    // to 12 for the destroyed callback. Each must appear exactly once.
    for (uint16_t message : {18, 19, 20, 22, 23, 24, 13, 11, 12}) {
        SCOPED_TRACE(message);
        EXPECT_EQ(1u, sink.find(TraceFileId::DndInterface, message).size());
    }
}

TEST(DndRegistration, SecondRegistrationOfTheSameKindKeepsTheFirstContext) {
    EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddMouseLeaveCallback(&contextA, &windowCallback<100>));
    EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddMouseLeaveCallback(&contextB, &windowCallback<100>));
    const HWND window = fakeWindow(0x1100);
    // Mode 0 does not ask whether the window is a known seamless one, so it need not be announced
    // first.
    EXPECT_EQ(1, DND_DispatchMouseLeaveEvent(window, 0));
    // A single call with contextA shows that the second registration neither added an entry nor
    // replaced the context.
    EXPECT_THAT(callsOf({100}), ElementsAre(WindowCall{100, &contextA, window, -1}));
}

// Eight threads register the same function, each with its own context, and all must be told
// success although only one of them can add it.
TEST(DndRegistration, ConcurrentRegistrationsOfOneFunctionAddItOnce) {
    int contexts[8] = {};
    std::vector<std::thread> threads;
    for (int& context : contexts) {
        // Capturing the loop reference captures the array element it is bound to, so each thread
        // keeps its own context after the loop has moved on.
        threads.emplace_back([&context] {
            EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddMouseLeaveCallback(&context, &windowCallback<105>));
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    DND_DispatchMouseLeaveEvent(fakeWindow(0x1105), 0);
    // Only the number of calls is checked, because which thread's context was kept depends on
    // timing.
    EXPECT_EQ(1u, callsOf({105}).size());
}

// Other modules announce and destroy seamless windows and report mouse leaves on threads of their own
// while callbacks are still being registered: the window set and the callback lists stay whole.
template <int... Ids> void registerCreatedCallbacks(std::integer_sequence<int, Ids...>) {
    (DND_AddSeamlessWindowCreatedCallback(nullptr, &windowCallback<900 + Ids>), ...);
}

// Four threads each announce, leave and destroy 2000 windows while a fifth registers callbacks.
// The return values are summed up, so a lost or doubled entry in the shared set shows as a total
// other than 8000.
TEST(DndWindowEvents, ConcurrentEventsAndRegistrationsKeepTheSetAndListsWhole) {
    constexpr int kThreads = 4;
    constexpr int kWindows = 2000;
    std::atomic<int> added{0};
    std::atomic<int> leftMode1{0};
    StressThreads threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.run([t, &added, &leftMode1] {
            for (int i = 0; i < kWindows; ++i) {
                // Every thread has a range of its own. 2000 windows at a step of 0x10 take up
                // 0x7D00, which fits into the 0x10000 between two threads: thread 0 ends at
                // 0x107CF0 and thread 1 starts at 0x110000.
                const HWND window = fakeWindow(0x100000 + static_cast<uintptr_t>(t) * 0x10000 + i * 0x10);
                // Yields 1 for a window not yet known and 0 for a repeat. The sum is atomic
                // because all four threads add to it.
                added += DND_DispatchSeamlessWindowCreatedEvent(L"stress", window);
                // Mode 1 answers 1 only for a known window. No other thread destroys this one, so
                // it must still be known here.
                leftMode1 += DND_DispatchMouseLeaveEvent(window, 1);
                DND_DispatchSeamlessWindowDestroyedEvent(window);
            }
        });
    }
    // Registers the callbacks 900 to 915 while the created events are walking the same list.
    threads.run([] { registerCreatedCallbacks(std::make_integer_sequence<int, 16>()); });
    // Waits with a limit, so that a thread which never returns fails the test instead of hanging
    // the run.
    ASSERT_TRUE(threads.finishWithin(std::chrono::seconds(30))) << "a thread is stuck in a corrupted list";
    EXPECT_EQ(added.load(), kThreads * kWindows) << "each window is new once";
    EXPECT_EQ(leftMode1.load(), kThreads * kWindows) << "each window was known until destroyed";
    // Checks the first window of each range. It has been destroyed, so a mode-1 leave must find it
    // unknown.
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(DND_DispatchMouseLeaveEvent(fakeWindow(0x100000 + static_cast<uintptr_t>(t) * 0x10000), 1),
                  0);
    // Every created callback registered meanwhile is called for a window announced afterwards.
    static uintptr_t afterValue = 0x900000;
    // The static moves on by 0x10 for each run of the test, so a repeated run in one process gets
    // a new handle and does not count the calls of the run before.
    const HWND after = fakeWindow(afterValue += 0x10);
    ASSERT_EQ(DND_DispatchSeamlessWindowCreatedEvent(L"after", after), 1);
    int calledAfter = 0;
    // Calls made for the stress windows are filtered out by the handle. What remains must be one
    // call for each of the 16 callbacks.
    for (int id = 900; id < 916; ++id) {
        for (const WindowCall& call : callsOf({id}))
            calledAfter += call.window == after ? 1 : 0;
    }
    EXPECT_EQ(calledAfter, 16);
    // Takes the window out of the shared set again, as it would otherwise stay known for the rest
    // of the process.
    DND_DispatchSeamlessWindowDestroyedEvent(after);
}

// The kinds keep separate lists. One function can therefore be in two of them, each time with the
// context given for that kind.
TEST(DndRegistration, OneFunctionServesSeveralKindsOfWindowEvent) {
    EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddMouseLeaveCallback(&contextA, &windowCallback<110>));
    EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddSeamlessWindowCreatedCallback(&contextB, &windowCallback<110>));
    const HWND window = fakeWindow(0x1110);
    EXPECT_EQ(1, DND_DispatchSeamlessWindowCreatedEvent(L"seamless", window));
    // Mode 1 is accepted because the line before announced the window.
    EXPECT_EQ(1, DND_DispatchMouseLeaveEvent(window, 1));
    EXPECT_THAT(callsOf({110}),
                ElementsAre(WindowCall{110, &contextB, window, -1}, WindowCall{110, &contextA, window, -1}));
    DND_DispatchSeamlessWindowDestroyedEvent(window);
}

TEST(DndRegistration, NullContextIsPassedBackAsNull) {
    EXPECT_EQ(DND_RESULT_SUCCESS, DND_AddMouseLeaveCallback(nullptr, &windowCallback<120>));
    const HWND window = fakeWindow(0x1120);
    DND_DispatchMouseLeaveEvent(window, 0);
    EXPECT_THAT(callsOf({120}), ElementsAre(WindowCall{120, nullptr, window, -1}));
}

// The protocol calls these through the adapter with its own function types.
struct CommandCall {
    void* context;
    // Every argument is widened to 64 bits, so one record type serves callbacks of all signatures.
    std::vector<uint64_t> values;
    bool operator==(const CommandCall&) const = default;
};
// Has no lock, unlike the window calls: the adapter test fills and reads it on a single thread.
std::vector<CommandCall> commandCalls;

// Keeps the first and the last format, which shows that the count and the list arrived together.
// The count must be at least 1, or the index count - 1 would fall outside the list.
void recordRegisterFormat(void* context, uint32_t seq, uint8_t count, const uint32_t* formats) {
    commandCalls.push_back({context, {seq, count, formats[0], formats[count - 1]}});
}
void recordPotentialDrag(void* context, uint32_t seq) {
    commandCalls.push_back({context, {seq}});
}
void recordDragStart(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x, DWORD y,
                     DWORD effect, uint8_t count, const uint32_t* formats) {
    commandCalls.push_back({context, {seq, object, keyState, x, y, effect, count, formats[0]}});
}
void recordDropStart(void* context, uint32_t seq, uint64_t object, DWORD keyState, DWORD x, DWORD y,
                     DWORD effect) {
    commandCalls.push_back({context, {seq, object, keyState, x, y, effect}});
}
void recordSendFeedback(void* context, uint32_t seq, DWORD effect) {
    commandCalls.push_back({context, {seq, effect}});
}
void recordDragComplete(void* context, uint32_t seq, uint64_t object, DWORD effect, uint32_t result) {
    commandCalls.push_back({context, {seq, object, effect, result}});
}

// Binds a context to each kind of callback and then calls the adapter without it. The arguments of
// the longer calls are mostly distinct, so two swapped neighbours would show.
TEST(DndCallbackAdapter, PassesTheContextFirstThenTheArgumentsInOrder) {
    commandCalls.clear();
    const uint32_t formats[] = {0xD002, 0xD003, 15};
    const uint64_t object = 0x1122334455667788ull;
    // The adapters are assigned to the protocol's own callback types, so the test also checks at
    // compile time that the signatures fit together.
    RegisterFormatCallbackFn registerFormat = makeCallbackAdapter(&recordRegisterFormat, &contextA);
    PotentialDragCallbackFn potentialDrag = makeCallbackAdapter(&recordPotentialDrag, &contextB);
    DragStartCallbackFn dragStart = makeCallbackAdapter(&recordDragStart, &contextA);
    DropStartCallbackFn dropStart = makeCallbackAdapter(&recordDropStart, nullptr);
    SendFeedbackCallbackFn sendFeedback = makeCallbackAdapter(&recordSendFeedback, &contextB);
    DragCompleteCallbackFn dragComplete = makeCallbackAdapter(&recordDragComplete, &contextA);

    // Arrives as {7, 3, 0xD002, 15}: sequence, count, first format and formats[2].
    registerFormat(7, 3, formats);
    potentialDrag(9);
    dragStart(11, object, 1, 2, 3, 4, 3, formats);
    dropStart(13, object, 5, 6, 7, 8);
    // The top bit is set here and in the result of the next call. Passing either through a signed
    // type would change the value when it is widened to 64 bits.
    sendFeedback(15, 0x80000001u);
    dragComplete(17, object, 1, 0xFFFFFFFFu);

    EXPECT_THAT(commandCalls,
                ElementsAre(CommandCall{&contextA, {7, 3, 0xD002, 15}}, CommandCall{&contextB, {9}},
                            CommandCall{&contextA, {11, object, 1, 2, 3, 4, 3, 0xD002}},
                            CommandCall{nullptr, {13, object, 5, 6, 7, 8}},
                            CommandCall{&contextB, {15, 0x80000001u}},
                            CommandCall{&contextA, {17, object, 1, 0xFFFFFFFFu}}));
}

TEST(DndWindowEvents, MouseLeaveModeOneIsLimitedToSeamlessWindows) {
    DND_AddMouseLeaveCallback(&contextA, &windowCallback<200>);
    DND_AddMouseLeaveCallback(&contextB, &windowCallback<201>);
    DND_AddMouseLeaveCallback(&contextA, &windowCallback<202>);
    const HWND window = fakeWindow(0x1200);

    TraceSink sink;
    // The window was not announced, so mode 1 returns 0, runs no callback and leaves no trace
    // line.
    EXPECT_EQ(0, DND_DispatchMouseLeaveEvent(window, 1));
    EXPECT_TRUE(callsOf({200, 201, 202}).empty());
    EXPECT_TRUE(sink.find(TraceFileId::DndInterface, 17).empty());

    // Neither 0 nor 2 restricts the leave to seamless windows, so both reach the callbacks for the
    // same unknown window.
    for (uint32_t mode : {0u, 2u}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(1, DND_DispatchMouseLeaveEvent(window, mode));
    }
    const WindowCall a{200, &contextA, window, -1};
    const WindowCall b{201, &contextB, window, -1};
    const WindowCall c{202, &contextA, window, -1};
    // The callbacks run in the order of registration, once for each of the two accepted
    // dispatches.
    EXPECT_THAT(callsOf({200, 201, 202}), ElementsAre(a, b, c, a, b, c));
    const auto traced = sink.find(TraceFileId::DndInterface, 17);
    // Two lines for three dispatches: the refused one is missing.
    ASSERT_EQ(2u, traced.size());
    EXPECT_EQ(handleValue(window), traced[0].u64(0));
}

TEST(DndWindowEvents, SeamlessWindowIsAnnouncedOnceUntilDestroyed) {
    DND_AddSeamlessWindowCreatedCallback(&contextA, &windowCallback<300>);
    DND_AddSeamlessWindowDestroyedCallback(&contextB, &windowCallback<301>);
    DND_AddMouseLeaveCallback(&contextA, &windowCallback<302>);
    const HWND window = fakeWindow(0x1300);

    TraceSink sink;
    EXPECT_EQ(1, DND_DispatchSeamlessWindowCreatedEvent(L"first", window));
    // A known window is not announced again, so the created callback does not run a second time.
    EXPECT_EQ(0, DND_DispatchSeamlessWindowCreatedEvent(L"again", window));
    EXPECT_EQ(1, DND_DispatchMouseLeaveEvent(window, 1));
    DND_DispatchSeamlessWindowDestroyedEvent(window);
    EXPECT_EQ(0, DND_DispatchMouseLeaveEvent(window, 1));
    // The handle was forgotten when the window was destroyed, so it counts as new again.
    EXPECT_EQ(1, DND_DispatchSeamlessWindowCreatedEvent(L"", window));
    DND_DispatchSeamlessWindowDestroyedEvent(window);

    // The seven events produce five calls. The repeated announcement and the leave after the
    // destruction add none.
    EXPECT_THAT(callsOf({300, 301, 302}),
                ElementsAre(WindowCall{300, &contextA, window, -1}, WindowCall{302, &contextA, window, -1},
                            WindowCall{301, &contextB, window, -1}, WindowCall{300, &contextA, window, -1},
                            WindowCall{301, &contextB, window, -1}));

    const auto added = sink.find(TraceFileId::DndInterface, 15);
    // Message 15 stands for a window added, 14 for one already known and 16 for one removed. The
    // two full cycles with one repeat in between give 2, 1 and 2 lines.
    ASSERT_EQ(2u, added.size());
    EXPECT_EQ(L"first", added[0].wstr(0));
    EXPECT_EQ(handleValue(window), added[0].u64(1));
    EXPECT_EQ(L"<NULL>", added[1].wstr(0));
    const auto again = sink.find(TraceFileId::DndInterface, 14);
    ASSERT_EQ(1u, again.size());
    EXPECT_EQ(L"again", again[0].wstr(0));
    const auto removed = sink.find(TraceFileId::DndInterface, 16);
    ASSERT_EQ(2u, removed.size());
    EXPECT_EQ(handleValue(window), removed[0].u64(0));
}

TEST(DndWindowEvents, NullNameOrUnknownWindowIsIgnored) {
    DND_AddSeamlessWindowCreatedCallback(&contextA, &windowCallback<400>);
    DND_AddSeamlessWindowDestroyedCallback(&contextA, &windowCallback<401>);
    const HWND window = fakeWindow(0x1400);
    TraceSink sink;
    // A null name refuses the announcement as a whole: the window is not added and no callback
    // runs.
    EXPECT_EQ(0, DND_DispatchSeamlessWindowCreatedEvent(nullptr, window));
    // The window is still unknown, so the destruction is ignored without a callback or a trace
    // line.
    DND_DispatchSeamlessWindowDestroyedEvent(window);
    EXPECT_EQ(0, DND_DispatchMouseLeaveEvent(window, 1));
    EXPECT_TRUE(callsOf({400, 401}).empty());
    for (uint16_t message : {14, 15, 16, 17}) {
        EXPECT_TRUE(sink.find(TraceFileId::DndInterface, message).empty()) << message;
    }
}

TEST(DndWindowEvents, DestroyedCallbacksSeeTheWindowAlreadyRemoved) {
    DND_AddSeamlessWindowDestroyedCallback(&contextA, &probingWindowCallback<500>);
    const HWND window = fakeWindow(0x1500);
    ASSERT_EQ(1, DND_DispatchSeamlessWindowCreatedEvent(L"probe", window));
    DND_DispatchSeamlessWindowDestroyedEvent(window);
    // The nested result 0 shows that the window leaves the set before the destroyed callbacks run.
    // With the opposite order the nested mode-1 leave would have returned 1.
    EXPECT_THAT(callsOf({500}), ElementsAre(WindowCall{500, &contextA, window, 0}));
}

TEST(DndWindowEvents, AThrowingCallbackIsTracedAndTheOthersStillRun) {
    DND_AddMouseLeaveCallback(&contextA, &throwingWindowCallback<600>);
    DND_AddMouseLeaveCallback(&contextA, &throwingIntWindowCallback<601>);
    // Registered after the two that throw, so it runs only if the dispatch carries on past a
    // failed callback.
    DND_AddMouseLeaveCallback(&contextB, &windowCallback<602>);
    DND_AddSeamlessWindowCreatedCallback(&contextA, &throwingWindowCallback<603>);
    DND_AddSeamlessWindowCreatedCallback(&contextB, &windowCallback<604>);
    const HWND window = fakeWindow(0x1600);

    TraceSink sink;
    // The return value tells that the event was dispatched, not that every callback succeeded.
    EXPECT_EQ(1, DND_DispatchMouseLeaveEvent(window, 0));
    EXPECT_EQ(1, DND_DispatchSeamlessWindowCreatedEvent(L"thrower", window));
    DND_DispatchSeamlessWindowDestroyedEvent(window);

    EXPECT_THAT(callsOf({602, 604}),
                ElementsAre(WindowCall{602, &contextB, window, -1}, WindowCall{604, &contextB, window, -1}));
    // Collects the exception texts for this window only, in the order they were thrown: two from
    // the mouse leave, then one from the created event. The thrown int has no text of its own and
    // is traced as "unknown exception".
    std::vector<std::string> texts;
    for (const auto& traced : sink.find(TraceFileId::DndInterface, 35)) {
        if (traced.u64(1) == handleValue(window)) {
            texts.push_back(traced.str(0));
        }
    }
    EXPECT_THAT(texts, ElementsAre("callback failed", "unknown exception", "callback failed"));
}

// Each call spoils one argument and leaves the others usable, so every check is met by itself. The
// outputs start with marker values, which must still be there after the refusals.
TEST(DndCommands, ArgumentChecksRefuseWithoutSending) {
    uint32_t formats[] = {0xD002, 0xD003, 15};
    uint32_t status = 0xAAAA;
    uint32_t* outFormats = formats;
    uint8_t outCount = 0xAA;
    // A count of 0 is refused even though the list itself is valid.
    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_RegisterFormat(0, formats, &status, &outFormats, &outCount));
    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_RegisterFormat(3, nullptr, &status, &outFormats, &outCount));
    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_RegisterFormat(3, formats, nullptr, &outFormats, &outCount));
    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_RegisterFormat(3, formats, &status, nullptr, &outCount));
    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_RegisterFormat(3, formats, &status, &outFormats, nullptr));
    EXPECT_EQ(0xAAAAu, status);
    EXPECT_EQ(formats, outFormats);
    EXPECT_EQ(0xAA, outCount);

    // A count above 0 with a null list is refused, here with 1 and in the next call with 2.
    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_RegisterFormatReply(1, 0, 1, nullptr));
    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_DragStart(1, 0, 0, 0, 1, 2, nullptr));

    DWORD effect = 0xBBBB;
    uint32_t result = 0xCCCC;
    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_DropStart(1, 0, 0, 0, 1, nullptr, &result));
    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_DropStart(1, 0, 0, 0, 1, &effect, nullptr));
    EXPECT_EQ(0xBBBBu, effect);
    EXPECT_EQ(0xCCCCu, result);

    EXPECT_EQ(DND_RESULT_INVALID_ARGUMENT, DND_FreeMemory(nullptr));
    // The block passes to DND_FreeMemory, so the test must not free it again.
    EXPECT_EQ(DND_RESULT_SUCCESS, DND_FreeMemory(std::malloc(12)));
}

// Each call has an argument that gets it refused, so nothing is sent, and the entry line must
// appear all the same.
TEST(DndCommands, EntryOfEveryCommandIsTraced) {
    TraceSink sink;
    uint32_t status = 0;
    uint32_t* outFormats = nullptr;
    uint8_t outCount = 0;
    DND_RegisterFormat(0, nullptr, &status, &outFormats, &outCount);
    DND_RegisterFormatReply(1, 0, 1, nullptr);
    DND_DragStart(1, 0, 0, 0, 1, 2, nullptr);
    DND_DropStart(1, 0, 0, 0, 1, nullptr, nullptr);
    DND_FreeMemory(nullptr);
    for (uint16_t message : {25, 26, 28, 30, 34}) {
        EXPECT_EQ(1u, sink.find(TraceFileId::DndInterface, message).size()) << message;
    }
}

// Each line of the interface is traced under its own flag and from its own level on, and under no other.
struct TraceSiteCase {
    const char* name;
    // The message number of the line within the interface's trace file.
    uint16_t number;
    uint32_t flag;
    // The lowest level at which the line appears. One below it, the line must be gone.
    uint8_t level;
    // Must produce the line exactly once per run, and it is run three times for each case.
    std::function<void()> trace;
};

// Hands out 0x7010, 0x7020 and so on. A new handle for every run keeps one run from finding a
// window left over from another.
HWND freshWindow() {
    static uintptr_t next = 0x7000;
    next += 0x10;
    return fakeWindow(next);
}

// One run gives one line each for added, already known and removed, so three rows of the table can
// share it.
void announceTwiceAndDestroy() {
    const HWND window = freshWindow();
    DND_DispatchSeamlessWindowCreatedEvent(L"site", window);
    DND_DispatchSeamlessWindowCreatedEvent(L"site", window);
    DND_DispatchSeamlessWindowDestroyedEvent(window);
}

// Runs every case three times: with its flag at exactly its level, with its flag one level lower,
// and with every other flag at all levels. Only the first run may leave the line.
TEST(DndTraceSites, EachLineHasItsFlagAndLevel) {
    const std::vector<TraceSiteCase> cases = {
        {"IsSupported", 10, KVT_ENTRYEXIT, 12, [] { DND_IsSupported(); }},
        {"AddSeamlessWindowCreatedCallback", 11, KVT_ENTRYEXIT, 12,
         [] { DND_AddSeamlessWindowCreatedCallback(nullptr, nullptr); }},
        {"AddSeamlessWindowDestroyedCallback", 12, KVT_ENTRYEXIT, 12,
         [] { DND_AddSeamlessWindowDestroyedCallback(nullptr, nullptr); }},
        {"AddMouseLeaveCallback", 13, KVT_ENTRYEXIT, 12, [] { DND_AddMouseLeaveCallback(nullptr, nullptr); }},
        {"AddRegisterFormatCallback", 18, KVT_ENTRYEXIT, 12,
         [] { DND_AddRegisterFormatCallback(nullptr, nullptr); }},
        {"AddPotentialDragCallback", 19, KVT_ENTRYEXIT, 12,
         [] { DND_AddPotentialDragCallback(nullptr, nullptr); }},
        {"AddDragStartCallback", 20, KVT_ENTRYEXIT, 12, [] { DND_AddDragStartCallback(nullptr, nullptr); }},
        {"AddDropStartCallback", 22, KVT_ENTRYEXIT, 12, [] { DND_AddDropStartCallback(nullptr, nullptr); }},
        {"AddSendFeedbackCallback", 23, KVT_ENTRYEXIT, 12,
         [] { DND_AddSendFeedbackCallback(nullptr, nullptr); }},
        {"AddDragCompleteCallback", 24, KVT_ENTRYEXIT, 12,
         [] { DND_AddDragCompleteCallback(nullptr, nullptr); }},
        {"RegisterFormat", 25, KVT_ENTRYEXIT, 12,
         [] { DND_RegisterFormat(0, nullptr, nullptr, nullptr, nullptr); }},
        {"RegisterFormatReply", 26, KVT_ENTRYEXIT, 12, [] { DND_RegisterFormatReply(1, 0, 1, nullptr); }},
        {"DragStart", 28, KVT_ENTRYEXIT, 12, [] { DND_DragStart(1, 0, 0, 0, 1, 2, nullptr); }},
        {"DropStart", 30, KVT_ENTRYEXIT, 12, [] { DND_DropStart(1, 0, 0, 0, 1, nullptr, nullptr); }},
        {"FreeMemory", 34, KVT_ENTRYEXIT, 12, [] { DND_FreeMemory(nullptr); }},
        {"seamless window again", 14, KVT_INFO, 9, &announceTwiceAndDestroy},
        {"seamless window added", 15, KVT_INFO, 9, &announceTwiceAndDestroy},
        {"seamless window removed", 16, KVT_INFO, 9, &announceTwiceAndDestroy},
        {"mouse leave", 17, KVT_INFO, 9, [] { DND_DispatchMouseLeaveEvent(freshWindow(), 0); }},
    };
    TraceSink sink;
    for (const TraceSiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        sink.enable(c.flag, c.level);
        sink.clear();
        c.trace();
        EXPECT_EQ(1u, sink.find(TraceFileId::DndInterface, c.number).size());

        sink.enable(c.flag, static_cast<uint8_t>(c.level - 1));
        sink.clear();
        c.trace();
        EXPECT_TRUE(sink.find(TraceFileId::DndInterface, c.number).empty()) << "below its level";

        // All levels are open here, so the missing flag is the only thing that can hold the line
        // back.
        sink.enable(TraceSink::AllFlags & ~c.flag, TraceSink::AllLevels);
        sink.clear();
        c.trace();
        EXPECT_TRUE(sink.find(TraceFileId::DndInterface, c.number).empty()) << "under another flag";
    }
}

// The two flags always get opposite values, so a getter that read the wrong one would fail in both
// halves.
TEST(DndFlags, GettersReturnWhatTheClientWrote) {
    setDndEnabled(true);
    storeShouldTrackMouseForDnd(false);
    EXPECT_EQ(1, DND_Enabled());
    EXPECT_EQ(0, DND_ShouldUpdateMouse());
    setDndEnabled(false);
    storeShouldTrackMouseForDnd(true);
    EXPECT_EQ(0, DND_Enabled());
    EXPECT_EQ(1, DND_ShouldUpdateMouse());
    // Puts the flag back to off, since it belongs to the whole process. The enabled flag is
    // already off at this point.
    storeShouldTrackMouseForDnd(false);
}

// One closure to run under the guard, with the code the guard must return for it.
struct GuardCase {
    const char* name;
    std::function<DNDResultCode()> closure;
    DNDResultCode expected;
};

// A plain result passes through unchanged. A DNDEx is mapped by its own number, 3 to send failed
// and 6 to not supported. Other standard exceptions share one code, and anything else becomes the
// unknown error.
TEST(InvokeGuarded, MapsEveryExceptionToItsCode) {
    // The closures that only throw state their return type. Without it they would be deduced as
    // returning void and would not fit the std::function in GuardCase.
    const std::vector<GuardCase> cases = {
        {"result", [] { return DND_RESULT_NOT_SENT; }, DND_RESULT_NOT_SENT},
        {"DNDEx 3", []() -> DNDResultCode { throw DNDEx("Failed to send data! YRA error code = -1", 3); },
         DND_RESULT_SEND_FAILED},
        {"DNDEx 6", []() -> DNDResultCode { throw DNDEx("Unsupported function DragStartV1!", 6); },
         DND_RESULT_NOT_SUPPORTED},
        {"bad_alloc", []() -> DNDResultCode { throw std::bad_alloc(); }, DND_RESULT_STD_EXCEPTION},
        {"runtime_error", []() -> DNDResultCode { throw std::runtime_error("x"); }, DND_RESULT_STD_EXCEPTION},
        {"int", []() -> DNDResultCode { throw 1; }, DND_RESULT_UNKNOWN_ERROR},
    };
    for (const GuardCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, invokeGuarded(c.closure));
    }
}

} // namespace
