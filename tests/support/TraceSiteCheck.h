#pragma once
// The guard of one trace site as a trace session sees it: the message is sent with only the site's flag
// enabled at the site's level, and not one level lower nor under every other flag. Also its name (the
// narrow string that leads its arguments) and how many arguments it carries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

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
    // When given, the kind of each argument, name included: 's' narrow string, 'w' wide string, 'u' four
    // bytes, 'q' eight bytes.
    const char* kinds = nullptr;
};

// Whether each argument has the size of its kind (and a string its terminator, at its end only).
inline testing::AssertionResult hasTraceKinds(const TraceRecord& record, const std::string& kinds) {
    if (record.args.size() != kinds.size())
        return testing::AssertionFailure() << record.args.size() << " arguments for kinds " << kinds;
    for (size_t i = 0; i < kinds.size(); ++i) {
        const std::vector<uint8_t>& arg = record.args[i];
        bool fits = false;
        switch (kinds[i]) {
        case 'u':
            fits = arg.size() == 4;
            break;
        case 'q':
            fits = arg.size() == 8;
            break;
        case 's':
            fits = !arg.empty() && arg.back() == 0 && std::find(arg.begin(), arg.end(), 0) == arg.end() - 1;
            break;
        case 'w':
            fits = arg.size() >= 2 && arg.size() % 2 == 0 && arg[arg.size() - 2] == 0 && arg.back() == 0;
            break;
        }
        if (!fits)
            return testing::AssertionFailure()
                   << "argument " << i << " of " << arg.size() << " bytes is not '" << kinds[i] << "'";
    }
    return testing::AssertionSuccess();
}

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
    if (site.kinds != nullptr) {
        EXPECT_TRUE(hasTraceKinds(sent[0], site.kinds));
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
