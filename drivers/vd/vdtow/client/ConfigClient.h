#pragma once
// The client's one configuration, configured when the protocol connects and read by both halves of the
// client. The flag that DND_Enabled returns is written through setDndEnabled.
#include "client/Config.h"
#include "protocol/DndFlags.h"

class ConfigClient final : public Config {
public:
    // Constructed on first use, destroyed when the module unloads.
    static ConfigClient* GetInstance();

    std::set<DataFormat> defaultDataFormats() override;
    // Asks DND_IsSupported (negotiated features and policy) and reports the answer to the engine as
    // setting 114. Starts the connection's format agreement afresh.
    void configureDnd() override;

private:
    ConfigClient() = default;
};
