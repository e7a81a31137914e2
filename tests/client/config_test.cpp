// The client's configuration: its state at construction, the agreed format set, and configureDnd across
// connections with different agreed features and formats and under the policy, with setting 114 as the
// engine receives it.
#include <gtest/gtest.h>

#include <windows.h>

#include "client/ClientSession.h"
#include "client/ConfigClient.h"
#include "integration/PolicyValue.h"
#include "protocol/DndApi.h"
#include "support/TraceSink.h"
#include "support/TraceSiteCheck.h"

namespace client_tests {
namespace {

// A configuration of its own, to see the state that every configuration starts from.
class FreshConfig final : public Config {
public:
    // With no formats of its own and a configureDnd that does nothing, this subclass leaves
    // visible only what the base class stores and answers.
    std::set<DataFormat> defaultDataFormats() override { return {}; }
    void configureDnd() override {}
};

TEST(Config, StartsUnconfiguredWithNothingAgreed) {
    FreshConfig config;
    EXPECT_FALSE(config.isDndAllowed());
    EXPECT_FALSE(config.isDndSupported());
    EXPECT_FALSE(config.isDndConfigured());
    EXPECT_FALSE(config.isModeActive());
    EXPECT_FALSE(config.formatsNegotiated());
    for (DataFormat format : {DataFormatHDrop, DataFormatFileGroupDescriptor, DataFormatFileContents})
        EXPECT_FALSE(config.isDataFormatSupported(format));
}

TEST(Config, AgreedFormatsGrowWithEachRegistration) {
    FreshConfig config;
    TraceSink sink;
    // An empty set already turns formatsNegotiated true while each format is still refused, so
    // "negotiated" can't be derived from whether the set has members.
    config.setSupportedFormats({});
    EXPECT_TRUE(config.formatsNegotiated()) << "an empty agreement is still an agreement";
    EXPECT_FALSE(config.isDataFormatSupported(DataFormatHDrop));

    config.setSupportedFormats({DataFormatFileGroupDescriptor});
    // The second registration adds to the first instead of replacing it: the descriptor format
    // from the call above must still be supported afterwards.
    config.setSupportedFormats({DataFormatHDrop});
    EXPECT_TRUE(config.isDataFormatSupported(DataFormatHDrop));
    EXPECT_TRUE(config.isDataFormatSupported(DataFormatFileGroupDescriptor));
    EXPECT_FALSE(config.isDataFormatSupported(DataFormatFileContents));

    // The sink was opened before the first registration, so it holds one record for each of the
    // three setSupportedFormats calls, in call order.
    const auto stored = sink.find(TraceFileId::Config, 10);
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0].str(0), "setSupportedFormats");
    EXPECT_EQ(stored[0].wstr(1), L"<NULL>") << "an empty text travels as the facility's empty marker";
    // 53250 is 0xD002, the file group descriptor. 15 was registered last but comes first, because
    // the set is written out in ascending order.
    EXPECT_EQ(stored[2].wstr(1), L"15,53250,") << "the whole set after the insertion, ascending";
    const auto asked = sink.find(TraceFileId::Config, 11);
    // Four questions were asked: one after the empty agreement and three after the last
    // registration. Index 1 is therefore the first question with a positive answer, and index 3
    // the one about file contents.
    ASSERT_EQ(asked.size(), 4u);
    EXPECT_EQ(asked[1].str(0), "isDataFormatSupported");
    EXPECT_EQ(asked[1].u32(1), DataFormatHDrop);
    EXPECT_EQ(asked[1].u32(2), 1u);
    EXPECT_EQ(asked[3].u32(1), DataFormatFileContents);
    EXPECT_EQ(asked[3].u32(2), 0u);
}

TEST(ConfigClient, DefaultFormatsAreAFreshSetEachTime) {
    ConfigClient* config = ConfigClient::GetInstance();
    std::set<DataFormat> formats = config->defaultDataFormats();
    EXPECT_EQ(formats, (std::set<DataFormat>{15, 0xD002, 0xD003}));
    // Emptying this copy must not reach the configuration, so the next call has to give all three
    // formats again.
    formats.clear();
    EXPECT_EQ(config->defaultDataFormats().size(), 3u);
    EXPECT_EQ(ConfigClient::GetInstance(), config) << "one configuration per process";
}

// A snapshot of one configureDnd run, filled by configure() and checked by expectConfigured, so
// that later calls on the process-wide configuration can't change what is compared.
struct Configured {
    bool supported, allowed, configured, active, enabled;
    // Holds 0xEEEEEEEE when no setting arrived. That is neither 0 nor 1, so expectConfigured fails
    // in both of its cases instead of taking silence for "off".
    uint32_t setting114;
};

class ConfigureDndTest : public ClientSessionTest {
protected:
    // The repair sits here and not at the end of a test because a failed ASSERT leaves the test
    // early, possibly with the session closed or with fewer features, and TearDown still runs
    // then.
    void TearDown() override {
        // Later tests expect a fully negotiated session again.
        session().ensureAllFeatures();
        ClientSessionTest::TearDown();
    }

    // Runs configureDnd on this thread and reads what it decided, setting 114 as the engine got it.
    Configured configure() {
        // The engine's log also holds requests from before this call. Its length now marks where
        // the settings sent by this configureDnd begin.
        const size_t mark = engine().requests().size();
        ConfigClient* config = ConfigClient::GetInstance();
        config->configureDnd();
        // The values are matched to the fields by position and five of them are bool, so a swapped
        // pair would compile unnoticed. Keep the order the same as in Configured.
        Configured c{config->isDndSupported(), config->isDndAllowed(), config->isDndConfigured(),
                     config->isModeActive(),   DND_Enabled() == 1,     0xEEEEEEEE};
        const auto settings = engine().settings(mark);
        EXPECT_EQ(settings.size(), 1u) << "one setting per configuration";
        // EXPECT_EQ above only records a failure and goes on, so an empty list has to be caught
        // here before settings[0] is used.
        if (!settings.empty()) {
            EXPECT_EQ(settings[0].infoClass, host::kClassDndEnabled);
            EXPECT_EQ(settings[0].threadId, GetCurrentThreadId()) << "sent on the configuring thread";
            EXPECT_EQ(settings[0].blockLength, 4u);
            EXPECT_EQ(settings[0].recordLength, 24u);
            c.setting114 = settings[0].value;
        }
        return c;
    }
};

// Only supported, DND_Enabled and setting 114 follow the decision. Allowed, configured and active
// are expected true in both cases, also when the policy forbids, so isDndAllowed does not tell the
// policy's verdict.
void expectConfigured(const Configured& c, bool supported) {
    EXPECT_EQ(c.supported, supported);
    EXPECT_EQ(c.enabled, supported) << "DND_Enabled follows";
    EXPECT_EQ(c.setting114, supported ? 1u : 0u);
    EXPECT_TRUE(c.allowed);
    EXPECT_TRUE(c.configured);
    EXPECT_TRUE(c.active);
}

TEST_F(ConfigureDndTest, EachConnectionDecidesAndAgreesAfresh) {
    ConfigClient* config = ConfigClient::GetInstance();

    // A fatal failure inside handshake returns only from handshake. The wrapper ends the test as
    // well, so that configure() doesn't run on a half-made session.
    ASSERT_NO_FATAL_FAILURE(session().handshake(kAllFeatures));
    expectConfigured(configure(), true);
    // Gives the first connection a full agreement, so that there is something to lose at the
    // reconnect.
    config->setSupportedFormats(config->defaultDataFormats());
    EXPECT_TRUE(config->isDataFormatSupported(DataFormatFileGroupDescriptor));

    // A reconnect to a server without the drag-start feature that agrees to file lists only.
    session().close();
    ASSERT_NO_FATAL_FAILURE(session().handshake({1, 2, 4, 5, 6, 7}));
    // Feature 3 is the gap in the list above. Without it supported, DND_Enabled and setting 114
    // come out as off, though the configuration still counts as configured and active.
    expectConfigured(configure(), false);
    EXPECT_FALSE(config->formatsNegotiated()) << "nothing of the earlier session's agreement is kept";
    EXPECT_FALSE(config->isDataFormatSupported(DataFormatHDrop));
    // Since registrations accumulate, this one would show all three formats again if configureDnd
    // had not dropped the earlier agreement. The two refusals below depend on that reset.
    config->setSupportedFormats({DataFormatHDrop});
    EXPECT_TRUE(config->isDataFormatSupported(DataFormatHDrop));
    EXPECT_FALSE(config->isDataFormatSupported(DataFormatFileGroupDescriptor));
    EXPECT_FALSE(config->isDataFormatSupported(DataFormatFileContents));

    // And back to a server with everything.
    session().close();
    ASSERT_NO_FATAL_FAILURE(session().handshake(kAllFeatures));
    expectConfigured(configure(), true);
}

TEST_F(ConfigureDndTest, PolicyForbidsWhateverTheServerAgreed) {
    // With all features agreed, the policy value is the one thing left that can turn support off
    // in the loop.
    session().ensureAllFeatures();
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        SCOPED_TRACE(root == HKEY_LOCAL_MACHINE ? "machine" : "user");
        // Lives for one pass only, so the machine value is gone when the user value is tried, and
        // both are gone for the last configure(), which expects support again.
        integration::PolicyValue forbidden(root, 0);
        expectConfigured(configure(), false);
    }
    expectConfigured(configure(), true);
}

TEST_F(ConfigureDndTest, RefusingEngineChangesNothingButTheTrace) {
    session().ensureAllFeatures();
    // The refused request still reaches the engine's log, so configure() finds its one setting.
    // The status is an arbitrary marker that has to come back in the refusal's trace record.
    engine().failClass(host::kClassDndEnabled, 0x4242);
    TraceSink sink;
    const Configured c = configure();
    EXPECT_TRUE(c.supported);
    EXPECT_TRUE(c.enabled);
    const auto refused = sink.find(TraceFileId::ClientInterfaceBridge, 50);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].str(0), "setWdDndEnabled");
    EXPECT_EQ(refused[0].u32(1), 0x4242u);
}

TEST_F(ConfigureDndTest, TracesItsEntryAndExit) {
    session().ensureAllFeatures();
    TraceSink sink;
    ConfigClient::GetInstance()->configureDnd();
    const auto instance = sink.find(TraceFileId::ConfigClient, 10);
    // Only a lower bound is set for GetInstance, while entry and exit of the single configureDnd
    // call must appear exactly once each.
    ASSERT_GE(instance.size(), 1u);
    EXPECT_EQ(instance[0].str(0), "GetInstance");
    const auto entry = sink.find(TraceFileId::ConfigClient, 11);
    const auto exit = sink.find(TraceFileId::ConfigClient, 12);
    ASSERT_EQ(entry.size(), 1u);
    ASSERT_EQ(exit.size(), 1u);
    EXPECT_EQ(entry[0].str(0), "configureDnd");
    EXPECT_EQ(exit[0].str(0), "configureDnd");
    const auto setting = sink.find(TraceFileId::ClientInterfaceBridge, 49);
    ASSERT_EQ(setting.size(), 1u);
    EXPECT_EQ(setting[0].str(0), "setWdDndEnabled");
    EXPECT_EQ(setting[0].u32(1), 1u);
}

TEST_F(ConfigureDndTest, EachTraceSiteHasItsFlagLevelAndName) {
    session().ensureAllFeatures();
    // The two Config sites are fired on this object, so the formats of the process-wide
    // configuration stay as they are. The lambdas hold it by reference, so it must outlive the
    // loop below.
    FreshConfig fresh;
    // The number after each name agrees with the arguments read in the tests above, for example
    // three for isDataFormatSupported: name, format and answer. Entry and exit use the same action
    // because one configureDnd call passes both sites.
    const TraceSite sites[] = {
        {"agreed formats stored", TraceFileId::Config, 10, KVT_ENTRYEXIT, 12, "setSupportedFormats", 2,
         [&] { fresh.setSupportedFormats({DataFormatHDrop}); }},
        {"format asked", TraceFileId::Config, 11, KVT_ENTRYEXIT, 12, "isDataFormatSupported", 3,
         [&] { fresh.isDataFormatSupported(DataFormatHDrop); }},
        {"instance", TraceFileId::ConfigClient, 10, KVT_ENTRYEXIT, 12, "GetInstance", 1,
         [] { ConfigClient::GetInstance(); }},
        {"configureDnd entry", TraceFileId::ConfigClient, 11, KVT_ENTRYEXIT, 12, "configureDnd", 1,
         [] { ConfigClient::GetInstance()->configureDnd(); }},
        {"configureDnd exit", TraceFileId::ConfigClient, 12, KVT_ENTRYEXIT, 12, "configureDnd", 1,
         [] { ConfigClient::GetInstance()->configureDnd(); }},
    };
    for (const TraceSite& site : sites)
        expectTraceSite(site);
}

} // namespace
} // namespace client_tests
