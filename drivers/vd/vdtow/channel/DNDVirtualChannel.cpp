/*
 * Moves bytes between the client engine and the registered listeners, and traces the throughput
 * from a thread of its own. Outgoing data passes from Send through SendOnce to the function held
 * in channel::writeFunction; incoming data enters at DataArrivalCallback and reaches the listeners
 * through DataArrival. Both directions add to atomic counters, which the statistics thread reads
 * without a lock. The listener list and the thread's handle have a mutex each.
 */
#include "channel/DNDVirtualChannel.h"

#include <algorithm>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <string>

#include "channel/DNDEx.h"
#include "channel/EngineBoundary.h"
#include "channel/Factories.h"
#include "channel/ModuleInstance.h"
#include "diagnostics/Trace.h"

namespace channel {

std::atomic<void*> savedDriverRecord{nullptr};
std::atomic<uint16_t> channelNumber{0};
std::atomic<uint16_t> maxDataSize{0};
std::atomic<uint64_t> writeContext{0};
// Starts as DefaultWrite rather than null, so a send before a real function is stored fails with a
// status instead of calling address zero.
std::atomic<engine::EngineWriteFunction> writeFunction{&DefaultWrite};

namespace {
void sleepMilliseconds(uint32_t milliseconds) {
    Sleep(milliseconds);
}
std::atomic<SleepFunction> retrySleep{&sleepMilliseconds};
bool waitForStop(Event& stop, uint32_t milliseconds) {
    return stop.wait(milliseconds);
}
std::atomic<StatisticsWait> statisticsWait{&waitForStop};
// A count, not a flag: when deliveries nest on one thread, the end of the inner scope takes it
// from 2 to 1 and the thread still counts as delivering.
thread_local int deliveryDepth = 0;

float megabytes(uint64_t bytes) {
    return static_cast<float>(bytes) / 1048576.0f;
}
} // namespace

// Returns the replaced function, so that a test can put it back.
SleepFunction setRetrySleep(SleepFunction sleep) {
    return retrySleep.exchange(sleep);
}
StatisticsWait setStatisticsWait(StatisticsWait wait) {
    return statisticsWait.exchange(wait);
}
bool isDeliveringThread() {
    return deliveryDepth > 0;
}
DeliveryScope::DeliveryScope() {
    ++deliveryDepth;
}
DeliveryScope::~DeliveryScope() {
    --deliveryDepth;
}

} // namespace channel

DNDVirtualChannel::DNDVirtualChannel() {
    StartStatistics();
}

IDNDVirtualChannel* DNDVirtualChannelFactory::create() {
    return Singleton<DNDVirtualChannel>::GetInstance();
}

// Keeps the bare pointer and takes no ownership: the listener must outlive its use here.
void DNDVirtualChannel::AddListener(IDNDVirtualChannelListener* listener) {
    std::lock_guard lock(listenersMutex);
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end())
        listeners.push_back(listener);
}

uint16_t DNDVirtualChannel::ChannelNumber() const {
    return channel::channelNumber.load();
}
uint16_t DNDVirtualChannel::MaxDataSize() const {
    return channel::maxDataSize.load();
}

void DNDVirtualChannel::SendOnce(const uint8_t* data, uint16_t length) {
    uint32_t status = channel::writeFunction.load()(static_cast<uint32_t>(channel::writeContext.load()),
                                                    channel::channelNumber.load(), data, length, 0, 0);
    if (status != 0) {
        std::ostringstream text;
        text << "Failed to send data! YRA error code = " << static_cast<int32_t>(status);
        throw DNDEx(text.str(), 3);
    }
    // Reached only after a successful write, so a message that needed several attempts is counted
    // once.
    bytesSent += length;
}

// Retries after any exception, whatever the status was. A failed attempt 1 waits retryDelays[0], 1
// ms; a failed attempt 14 waits retryDelays[13], 610 ms; a failed attempt 15 rethrows to the
// caller. The calling thread can thus sleep 1,595 ms in total.
void DNDVirtualChannel::Send(const uint8_t* data, uint16_t length) {
    for (int attempt = 1;; ++attempt) {
        try {
            SendOnce(data, length);
            return;
        } catch (...) {
            if (attempt == channel::maxSendAttempts) throw;
        }
        RetryBackoff(attempt - 1);
    }
}

void DNDVirtualChannel::DataArrival(const uint8_t* data, uint16_t length) {
    bytesReceived += length;
    std::vector<IDNDVirtualChannelListener*> current;
    {
        // Copied so that the listeners run without the lock held; one added during a delivery
        // first gets the next message.
        std::lock_guard lock(listenersMutex);
        current = listeners;
    }
    channel::DeliveryScope delivering;
    // A listener that throws keeps the later ones from getting this message; the scope object
    // still restores the depth.
    for (IDNDVirtualChannelListener* listener : current)
        listener->OnDataArrival(this, data, length);
}

void DNDVirtualChannel::StartStatistics() {
    std::lock_guard lock(statisticsMutex);
    if (statisticsThread && WaitForSingleObject(statisticsThread->get(), 0) == WAIT_TIMEOUT) return;
    statisticsThread.reset();
    // A signal left for a thread that has ended since must not end the new one.
    stopEvent.wait(0);
    // The thread's own reference keeps the module mapped for as long as it runs; it gives it back
    // as it exits, through FreeLibraryAndExitThread.
    HMODULE self = nullptr;
    // Without the unchanged-refcount flag this call adds a reference, which the new thread takes
    // over through its parameter.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(&StatisticsThreadProc), &self);
    HANDLE thread = CreateThread(nullptr, 0, &StatisticsThreadProc, self, 0, nullptr);
    if (thread == nullptr) {
        // No thread exists to give the reference back, so it is released here.
        if (self != nullptr) FreeLibrary(self);
        throw std::runtime_error("CreateThread failed!");
    }
    statisticsThread.emplace(thread);
}

// Holds statisticsMutex during the wait, so StartStatistics and StatisticsRunning can block for up
// to `timeoutMs`.
bool DNDVirtualChannel::StopStatistics(uint32_t timeoutMs) {
    std::lock_guard lock(statisticsMutex);
    if (!statisticsThread) return true;
    // A thread that already ended must not leave a signal behind for the next one.
    if (WaitForSingleObject(statisticsThread->get(), 0) == WAIT_TIMEOUT) {
        stopEvent.set();
        // Woken by the thread's end: the stop event ends its wait between two periods.
        if (WaitForSingleObject(statisticsThread->get(), timeoutMs) != WAIT_OBJECT_0) {
            // Kept, so that no second thread starts while this one still runs; the signal stays set
            // for it to end on.
            DND_TRACE(KVT_ERROR, TraceLevelNormal, TraceFileId::Channel, 11, traceMessage_u, timeoutMs);
            return false;
        }
    }
    statisticsThread.reset();
    return true;
}

bool DNDVirtualChannel::StatisticsRunning() const {
    std::lock_guard lock(statisticsMutex);
    return statisticsThread && WaitForSingleObject(statisticsThread->get(), 0) == WAIT_TIMEOUT;
}

DWORD WINAPI DNDVirtualChannel::StatisticsThreadProc(void* parameter) {
    try {
        Singleton<DNDVirtualChannel>::GetInstance()->StatisticsLoop();
    } catch (...) {
        // A failing wait ends the statistics; nothing else depends on them.
    }
    HMODULE self = static_cast<HMODULE>(parameter);
    // Releasing and exiting must be one call: after a plain FreeLibrary the code to return to
    // might already be unmapped.
    if (self != nullptr) FreeLibraryAndExitThread(self, 0);
    return 0;
}

void DNDVirtualChannel::StatisticsLoop() {
    uint64_t lastSent = bytesSent.load();
    uint64_t lastReceived = bytesReceived.load();
    while (!channel::statisticsWait.load()(stopEvent, channel::statisticsPeriodMs)) {
        uint64_t sent = bytesSent.load();
        uint64_t received = bytesReceived.load();
        uint64_t sentDelta = sent - lastSent;
        uint64_t receivedDelta = received - lastReceived;
        // A period with at most 1,024 bytes each way is not traced; its bytes still show in the
        // totals of a later line.
        if (sentDelta > 1024 || receivedDelta > 1024) {
            try {
                std::ostringstream line;
                line << std::fixed << std::setprecision(3) << "sent " << channel::megabytes(sentDelta)
                     << " MB/sec, received " << channel::megabytes(receivedDelta) << " MB/sec"
                     << ", total sent: " << channel::megabytes(sent)
                     << " MB, total received: " << channel::megabytes(received) << " MB";
                DND_TRACE(KVT_INFO, TraceLevelNormal, TraceFileId::Channel, 10, traceMessage_s,
                          line.str().c_str());
            } catch (...) {
            }
        }
        lastSent = sent;
        lastReceived = received;
    }
}

uint32_t DataArrivalCallback(uint64_t, uint16_t channelNumber, const uint8_t* data, uint16_t length) {
    return guardEngineCall("DataArrivalCallback", 0, [&]() -> uint32_t {
        IDNDVirtualChannel* channel = theChannel();
        // Data for another channel number is dropped, and the engine still gets 0, as it does
        // after an exception.
        if (channelNumber == channel::channelNumber.load()) channel->DataArrival(data, length);
        return 0;
    });
}

uint32_t DefaultWrite(uint32_t, uint16_t, const uint8_t*, uint16_t, uint64_t, uint32_t) {
    return engine::StatusNotOpen;
}

// `index` is not checked and must be 0 to 13; Send keeps to that by rethrowing on its last
// attempt.
void RetryBackoff(int index) {
    channel::retrySleep.load()(channel::retryDelays[index]);
}
