#pragma once
// The guard of one trace site as a trace session sees it: the message is sent with only the site's flag
// enabled at the site's level, and not one level lower nor under every other flag. Also its name (the
// narrow string that leads its arguments) and how many arguments it carries.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "support/TraceSink.h"

struct TraceSite {
    const char* what;
    TraceGuid file;
    uint16_t number;
    uint32_t flag;
    uint8_t level;
    const char* name; // null when the site carries no name first
    size_t arguments;
    std::function<void()> trace; // makes the site send its message at least once
};

inline void expectTraceSite(const TraceSite& site) {
    SCOPED_TRACE(testing::Message() << site.what << " (message " << site.number << ")");
    TraceSink sink(site.flag, site.level);
    site.trace();
    const auto sent = sink.find(site.file, site.number);
    ASSERT_FALSE(sent.empty()) << "not sent with its flag at its level";
    EXPECT_EQ(sent[0].args.size(), site.arguments);
    if (site.name != nullptr && !sent[0].args.empty()) {
        EXPECT_EQ(sent[0].str(0), std::string(site.name));
    }

    sink.enable(site.flag, static_cast<uint8_t>(site.level - 1));
    sink.clear();
    site.trace();
    EXPECT_TRUE(sink.find(site.file, site.number).empty()) << "sent below its level";

    sink.enable(TraceSink::AllFlags & ~site.flag, TraceSink::AllLevels);
    sink.clear();
    site.trace();
    EXPECT_TRUE(sink.find(site.file, site.number).empty()) << "sent under another flag";
}
