/*
 * Records outgoing messages in memory, so a test can inspect them from another thread. Send
 * appends a copy of the bytes under the mutex and wakes waiters; waitForSent and messages hand
 * back copies of the whole list, which later sends don't alter. The other channel calls return
 * fixed values or do nothing.
 */
#pragma once
// A channel that keeps what is sent through it, for tests of the protocol without an engine.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "channel/DNDEx.h"
#include "channel/IDNDVirtualChannel.h"

class FakeChannel final : public IDNDVirtualChannel {
public:
    uint32_t Open(void*, void*, uint16_t*) override { return 0; }
    uint32_t Close(void*, void*, uint16_t*) override { return 0; }
    uint32_t Info(void*, void*, uint16_t*) override { return 0; }
    uint32_t Poll(void*, void*, uint16_t*) override { return 21; }
    uint32_t QueryInformation(void*, void*, uint16_t*) override { return 0; }
    uint32_t SetInformation(void*, void*, uint16_t*) override { return 0; }
    uint32_t LastError(void*, void*) override { return 0; }
    void AddListener(IDNDVirtualChannelListener*) override {}
    uint16_t ChannelNumber() const override { return 7; }
    uint16_t MaxDataSize() const override { return 1499; }
    void SendOnce(const uint8_t* data, uint16_t length) override { Send(data, length); }
    void DataArrival(const uint8_t*, uint16_t) override {}

    // A send told to fail throws before it stores anything, so refused messages never show up in
    // the list.
    void Send(const uint8_t* data, uint16_t length) override {
        std::lock_guard lock(mutex);
        if (failSends) throw DNDEx("Failed to send data! YRA error code = 5", 3);
        sent.emplace_back(data, data + length);
        changed.notify_all();
    }

    // Waits until at least `count` messages were sent; returns them.
    std::vector<std::vector<uint8_t>> waitForSent(std::size_t count) {
        std::unique_lock lock(mutex);
        // The count covers every message since construction, so earlier sends satisfy it at once.
        // A timeout isn't reported: after ten seconds the shorter list comes back, and the caller
        // must check its size.
        changed.wait_for(lock, std::chrono::seconds(10), [&] { return sent.size() >= count; });
        return sent;
    }

    std::vector<std::vector<uint8_t>> messages() {
        std::lock_guard lock(mutex);
        return sent;
    }

    void setFailSends(bool fail) {
        std::lock_guard lock(mutex);
        failSends = fail;
    }

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::vector<uint8_t>> sent;
    bool failSends = false;
};
