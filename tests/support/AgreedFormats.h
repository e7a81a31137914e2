#pragma once
// The formats that client and server agreed on, for the length of a scope. An agreement only grows while
// a connection lasts, so formats one test agreed to would decide what a later test of the process finds
// agreed: the scope starts from none, as a new connection does, and leaves none.
#include <set>
#include <utility>

#include "client/Config.h"
#include "client/ConfigClient.h"

class AgreedFormats {
public:
    explicit AgreedFormats(std::set<DataFormat> formats) {
        forget();
        ConfigClient::GetInstance()->setSupportedFormats(std::move(formats));
    }
    ~AgreedFormats() { forget(); }
    AgreedFormats(const AgreedFormats&) = delete;
    AgreedFormats& operator=(const AgreedFormats&) = delete;

private:
    // The client forgets an agreement only as it configures a new connection, which also asks the engine
    // and the policy; a program without an engine takes back the formats alone.
    struct Forgetting : Config {
        using Config::forgetNegotiatedFormats;
    };
    static void forget() { (ConfigClient::GetInstance()->*&Forgetting::forgetNegotiatedFormats)(); }
};
