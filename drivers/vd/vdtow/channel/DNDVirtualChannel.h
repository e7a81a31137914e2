#pragma once
// The module's one virtual channel "TSLDND": engine procedures, sends with a bounded retry, the
// receive path to the dispatcher, and a statistics thread tracing the throughput.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "channel/EngineInterface.h"
#include "channel/Event.h"
#include "channel/HandleHolder.h"
#include "channel/IDNDVirtualChannel.h"
#include "diagnostics/Mutex.h"
#include "diagnostics/Singleton.h"

class DNDVirtualChannelFactory;

class DNDVirtualChannel final : public IDNDVirtualChannel, private Singleton<DNDVirtualChannel> {
public:
    uint32_t Open(void* driverRecord, void* openInformation, uint16_t* length) override;
    uint32_t Close(void* driverRecord, void* parameter, uint16_t* length) override;
    uint32_t Info(void* driverRecord, void* infoRequest, uint16_t* length) override;
    uint32_t Poll(void* driverRecord, void* parameter, uint16_t* length) override;
    uint32_t QueryInformation(void* driverRecord, void* informationRecord, uint16_t* length) override;
    uint32_t SetInformation(void* driverRecord, void* informationRecord, uint16_t* length) override;
    uint32_t LastError(void* driverRecord, void* block) override;

    void AddListener(IDNDVirtualChannelListener* listener) override;
    uint16_t ChannelNumber() const override;
    uint16_t MaxDataSize() const override;
    void SendOnce(const uint8_t* data, uint16_t length) override;
    void Send(const uint8_t* data, uint16_t length) override;
    void DataArrival(const uint8_t* data, uint16_t length) override;

    uint64_t BytesSent() const { return bytesSent.load(); }
    uint64_t BytesReceived() const { return bytesReceived.load(); }

    // Starts the statistics thread unless it runs. The thread holds a reference on this module, so
    // the module cannot be unloaded under it.
    void StartStatistics();
    // Ends the statistics thread, waiting for it at most `timeoutMs`; called when the engine unloads the
    // module. A thread that does not end in time is traced and left running on its own reference to the
    // module, so that its code stays mapped; false then.
    bool StopStatistics(uint32_t timeoutMs);
    bool StatisticsRunning() const;

private:
    friend class Singleton<DNDVirtualChannel>;
    friend class DNDVirtualChannelFactory;
    DNDVirtualChannel();
    ~DNDVirtualChannel() = default;

    static DWORD WINAPI StatisticsThreadProc(void* parameter);
    void StatisticsLoop();

    mutable Mutex listenersMutex;
    std::vector<IDNDVirtualChannelListener*> listeners;
    std::atomic<uint64_t> bytesSent{0};
    std::atomic<uint64_t> bytesReceived{0};
    Event stopEvent{false, false};
    mutable Mutex statisticsMutex;
    std::optional<HandleHolder> statisticsThread;
};

// Module-level engine values of the channel.
namespace channel {
extern std::atomic<void*> savedDriverRecord;
extern std::atomic<uint16_t> channelNumber;
extern std::atomic<uint16_t> maxDataSize;
extern std::atomic<uint64_t> writeContext;
extern std::atomic<engine::EngineWriteFunction> writeFunction;

inline constexpr uint32_t retryDelays[] = {1, 2, 3, 5, 8, 13, 21, 34, 55, 89, 144, 233, 377, 610};
// One wait between each two attempts.
inline constexpr int maxSendAttempts = static_cast<int>(std::size(retryDelays)) + 1;

// Tests replace the sleep of the retry loop so that its delays can be checked without waiting.
using SleepFunction = void (*)(uint32_t milliseconds);
SleepFunction setRetrySleep(SleepFunction sleep);

inline constexpr uint32_t statisticsPeriodMs = 1000;
// How long the engine's unload waits for the statistics thread to end.
inline constexpr uint32_t statisticsStopTimeoutMs = 2000;
// The statistics thread's wait between two periods: true when `stop` was signalled. Tests replace it
// to run the periods one at a time.
using StatisticsWait = bool (*)(Event& stop, uint32_t milliseconds);
StatisticsWait setStatisticsWait(StatisticsWait wait);

// True on a thread that is delivering channel data right now.
bool isDeliveringThread();

// Marks the calling thread as delivering channel data for the length of a scope.
class DeliveryScope {
public:
    DeliveryScope();
    ~DeliveryScope();
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;
};
} // namespace channel

uint32_t DataArrivalCallback(uint64_t context, uint16_t channelNumber, const uint8_t* data, uint16_t length);
uint32_t DefaultWrite(uint32_t, uint16_t, const uint8_t*, uint16_t, uint64_t, uint32_t);
void RetryBackoff(int index);
// The session's main window, or null when the engine refused.
uint64_t QuerySessionWindow();
