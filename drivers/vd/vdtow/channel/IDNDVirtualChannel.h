#pragma once
// The channel "TSLDND" as the rest of the module sees it: the engine-facing operations and the
// channel operations used by the dispatcher and the protocol.
#include <cstdint>

class IDNDVirtualChannel;

class IDNDVirtualChannelListener {
public:
    virtual void OnDataArrival(IDNDVirtualChannel* channel, const uint8_t* data, uint16_t length) = 0;

protected:
    ~IDNDVirtualChannelListener() = default;
};

// Engine-facing operations: driver record, parameter record, u16 length out-parameter; each
// returns an engine status.
class IDNDVirtualChannelCAPI {
public:
    virtual uint32_t Open(void* driverRecord, void* openInformation, uint16_t* length) = 0;
    virtual uint32_t Close(void* driverRecord, void* parameter, uint16_t* length) = 0;
    virtual uint32_t Info(void* driverRecord, void* infoRequest, uint16_t* length) = 0;
    virtual uint32_t Poll(void* driverRecord, void* parameter, uint16_t* length) = 0;
    virtual uint32_t QueryInformation(void* driverRecord, void* informationRecord, uint16_t* length) = 0;
    virtual uint32_t SetInformation(void* driverRecord, void* informationRecord, uint16_t* length) = 0;
    virtual uint32_t LastError(void* driverRecord, void* block) = 0;

protected:
    ~IDNDVirtualChannelCAPI() = default;
};

class IDNDVirtualChannel : public IDNDVirtualChannelCAPI {
public:
    virtual void AddListener(IDNDVirtualChannelListener* listener) = 0;
    virtual uint16_t ChannelNumber() const = 0;
    virtual uint16_t MaxDataSize() const = 0;
    virtual void SendOnce(const uint8_t* data, uint16_t length) = 0;
    virtual void Send(const uint8_t* data, uint16_t length) = 0;
    virtual void DataArrival(const uint8_t* data, uint16_t length) = 0;

protected:
    ~IDNDVirtualChannel() = default;
};
