#pragma once
// The client engine as the module sees it after open: the engine link with its query and set procedures,
// the write function, and the threads that deliver channel data.
#include <windows.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/Bytes.h"
#include "host/EngineRecords.h"
#include "host/EngineThreads.h"

namespace host {

// One query or set the module made.
struct EngineRequest {
    bool isSet = false;
    uint32_t infoClass = 0;
    uint32_t blockLength = 0;  // as the record gave it
    uint16_t recordLength = 0; // the u16 the third argument pointed at
    bool hadBlock = false;
    Bytes block;      // copy of the block as the module handed it over
    std::string name; // class 33: the channel name asked for
    DWORD threadId = 0;
};

// One of the client's settings (classes 114, 115, 116) as the engine received it.
struct EngineSetting {
    uint32_t infoClass = 0;
    uint32_t value = 0;        // the u32 in the block
    uint32_t blockLength = 0;  // as the record gave it
    uint16_t recordLength = 0; // the u16 the third argument pointed at
    DWORD threadId = 0;
    bool operator==(const EngineSetting&) const = default;
};

struct WriteCall {
    uint32_t context = 0;
    uint16_t channel = 0;
    Bytes bytes;
    uint64_t reserved1 = 0;
    uint32_t reserved2 = 0;
    uint32_t status = 0;
    DWORD threadId = 0;
};

struct EngineOptions {
    bool visibleWindow = false;
    bool deliverOnUiThread = false;
    bool nullProcedureTable = false;
    uint16_t channelNumber = 7;
    uint16_t receiveSize = 1500; // class 10 block offset 64
    uint64_t writeContext = 0x5A5A5A5A0000C0DEull;
};

class EngineDouble {
public:
    using WriteSink = std::function<void(const Bytes&)>;
    using Clock = std::chrono::steady_clock;

    explicit EngineDouble(EngineOptions options = {});
    ~EngineDouble();
    EngineDouble(const EngineDouble&) = delete;
    EngineDouble& operator=(const EngineDouble&) = delete;

    // The EngineLink record to place at OpenInformation offset 8.
    void* link() { return link_.data(); }
    uint64_t engineContext() const { return reinterpret_cast<uint64_t>(this); }
    const EngineOptions& options() const { return options_; }
    void setNullProcedureTable(bool null);
    void setDeliverOnUiThread(bool onUi);
    void setReceiveSize(uint16_t size);

    // Scripted answers: a class that fails returns the status and answers nothing.
    void failClass(uint32_t infoClass, uint32_t status);
    void clearFailures();

    std::vector<EngineRequest> requests() const;
    void clearRequests();
    // Waits until some request recorded after `from` matches; returns its index or -1 on time-out.
    int waitForRequest(size_t from, const std::function<bool(const EngineRequest&)>& match,
                       std::chrono::milliseconds timeout) const;

    // The client's settings in the order they arrived; `from` counts requests, as waitForRequest does.
    std::vector<EngineSetting> settings(size_t from = 0) const;
    // Waits for a setting of that class after request `from`; nullopt on time-out.
    std::optional<EngineSetting> waitForSetting(size_t from, uint32_t infoClass,
                                                std::chrono::milliseconds timeout) const;

    // What the module registered with class 10.
    DataArrivalCallback callback() const;
    void* registeredDriverRecord() const;
    bool writeContextMatched() const; // class 92 carried the context handed out by class 10

    // The write function and its script: the next `count` writes fail with `status`.
    static EngineWriteFunction writeFunction();
    void failNextWrites(int count, uint32_t status);
    std::vector<WriteCall> writes() const;
    void clearWrites();
    void setWriteSink(WriteSink sink);

    // Channel data towards the module.
    void deliver(Bytes bytes); // on the delivery thread, one call per message
    void deliverOnChannel(Bytes bytes, uint16_t channel);
    void deliverSync(const Bytes& bytes, uint16_t channel); // on the calling thread
    bool waitIdle(std::chrono::milliseconds timeout);       // every queued delivery has returned
    size_t deliveriesDone() const;

    HWND sessionWindow() const { return ui_->window(); }
    // What the client's drop target on the session window showed of a local drag.
    DropTargetView& sessionDropTarget() { return ui_->mouseMoves(); }
    DWORD networkThreadId() const { return network_->threadId(); }
    DWORD uiThreadId() const { return ui_->threadId(); }

private:
    static uint32_t queryProcedure(uint64_t context, void* record, uint16_t* length);
    static uint32_t setProcedure(uint64_t context, void* record, uint16_t* length);
    static uint32_t write(uint32_t context, uint16_t channel, const uint8_t* bytes, uint16_t length,
                          uint64_t r1, uint32_t r2);
    uint32_t answer(bool isSet, void* record, uint16_t* length);
    uint32_t answerClass(uint32_t infoClass, uint8_t* block, uint32_t blockLength);
    void deliveryTask(Bytes bytes, uint16_t channel);

    EngineOptions options_;
    std::array<uint8_t, engine_link::size> link_{};
    std::array<void*, 8> procedures_{};

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<EngineRequest> requests_;
    std::map<uint32_t, uint32_t> failures_;
    DataArrivalCallback callback_ = nullptr;
    void* registeredDriverRecord_ = nullptr;
    bool writeContextMatched_ = false;

    int failingWrites_ = 0;
    uint32_t failingStatus_ = 0;
    std::vector<WriteCall> writes_;
    WriteSink sink_;

    size_t pendingDeliveries_ = 0;
    size_t deliveriesDone_ = 0;

    std::unique_ptr<UiThread> ui_;
    std::unique_ptr<NetworkThread> network_;
};

} // namespace host
