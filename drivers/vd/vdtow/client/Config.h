#pragma once
// What the drag-and-drop client knows about itself and the session: whether drag and drop may run, the
// formats it offers, and the formats that client and server agreed on.
#include <atomic>
#include <cstdint>
#include <set>

#include "client/DataFormats.h"
#include "diagnostics/Mutex.h"

class IConfig {
public:
    virtual bool isDndAllowed() = 0;
    virtual bool isDndSupported() = 0;
    // The client's own formats, in a new set on every call.
    virtual std::set<DataFormat> defaultDataFormats() = 0;
    // True once a set of agreed formats has been stored for this connection.
    virtual bool formatsNegotiated() = 0;
    // Adds the formats to the agreed set.
    virtual void setSupportedFormats(std::set<DataFormat> formats) = 0;
    virtual bool isDataFormatSupported(DataFormat format) = 0;
    // Decides, once per connection, whether drag and drop runs.
    virtual void configureDnd() = 0;
    virtual bool isDndConfigured() = 0;
    virtual bool isModeActive() = 0;

protected:
    ~IConfig() = default;
};

class Config : public IConfig {
public:
    bool isDndAllowed() override;
    bool isDndSupported() override;
    bool formatsNegotiated() override;
    void setSupportedFormats(std::set<DataFormat> formats) override;
    bool isDataFormatSupported(DataFormat format) override;
    bool isDndConfigured() override;
    bool isModeActive() override;
    virtual ~Config() = default;

protected:
    Config() = default;
    // A new connection agrees on its formats afresh: nothing of an earlier server's set is kept.
    void forgetNegotiatedFormats();

    // Written on the thread that configures the client, read on any thread.
    std::atomic<bool> dndAllowed{false};
    std::atomic<bool> dndSupported{false};
    std::atomic<bool> negotiated{false};
    std::atomic<bool> dndConfigured{false};
    std::atomic<uint32_t> mode{InactiveMode};

    static constexpr uint32_t InactiveMode = 1;

private:
    Mutex formatsMutex;
    std::set<DataFormat> negotiatedFormats; // under formatsMutex
};
