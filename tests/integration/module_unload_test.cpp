// The module leaves the process when the engine is done with it, and only then: what is mapped and which
// of its threads run, observed from outside after each way of letting it go. Each scenario needs a
// module that nobody has loaded before, so each runs in a child process.
#include <array>
#include <chrono>
#include <string>

#include "integration/ExportSteps.h"
#include "integration/Isolated.h"
#include "integration/ModuleWatch.h"
#include "integration/PolicyValue.h"
#include "integration/Session.h"
#include "support/ImportHooks.h"

namespace integration {
namespace {

constexpr wchar_t kModuleName[] = L"vdtow.dll";

class ModuleLifetime : public ::testing::TestWithParam<const char*> {};

TEST_P(ModuleLifetime, PassesInItsOwnProcess) {
    EXPECT_EQ(runIsolated(GetParam()), 0);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, ModuleLifetime,
                         ::testing::Values("UnloadWithoutOpenStartsNoThread",
                                           "UnloadThenFreeLibraryUnmapsTheModule",
                                           "FreeLibraryWithoutUnloadKeepsTheModuleMapped",
                                           "VlinkIsNotTakenFromTheCurrentFolderOrPath",
                                           "VlinkDependencyIsNotTakenFromTheCurrentFolder"),
                         [](const auto& info) { return std::string(info.param); });

// The module's threads end within a bound after it was let go: a thread may still be on its way out.
bool noThreadRemains(const ModuleRange& module) {
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!threadsStartedIn(module).empty()) {
        if (std::chrono::steady_clock::now() > until) return false;
        Sleep(10); // polling an observable state, with the bound above
    }
    return true;
}

// Open and the server's handshake, so that the module has everything running that a session has but the
// drag-and-drop client: the policy keeps it off, since a started client pins the module for good.
void openSession(host::EngineHost& h, host::ServerPeer& peer) {
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    const PolicyValue clientOff(HKEY_CURRENT_USER, 0);
    ASSERT_NO_FATAL_FAILURE(completeHandshake(h.engine(), peer));
    ASSERT_TRUE(h.engine().waitIdle(10s));
}

TEST(DISABLED_Isolated, UnloadWithoutOpenStartsNoThread) {
    ISOLATED_ONLY();
    host::EngineHost h;
    const ModuleRange module = rangeOf(h.module());
    CreateThreadHook threads(h.module());
    ASSERT_TRUE(threads.active());
    ASSERT_EQ(h.load(), 0);
    EXPECT_EQ(h.unload(), host::kStatusSuccess);
    EXPECT_EQ(threads.calls(), 0) << "the unload made a channel, and its thread, only to stop it";
    EXPECT_TRUE(threadsStartedIn(module).empty());
    threads.restore();
    EXPECT_TRUE(h.freeLibrary());
    EXPECT_FALSE(isMapped(kModuleName));
}

TEST(DISABLED_Isolated, UnloadThenFreeLibraryUnmapsTheModule) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    const ModuleRange module = rangeOf(h.module());
    ASSERT_NO_FATAL_FAILURE(openSession(h, peer));
    ASSERT_FALSE(threadsStartedIn(module).empty()) << "the statistics thread runs";
    EXPECT_EQ(h.close(), host::kStatusSuccess);
    EXPECT_EQ(h.unload(), host::kStatusSuccess);
    EXPECT_TRUE(h.freeLibrary());
    EXPECT_FALSE(isMapped(kModuleName));
    EXPECT_TRUE(noThreadRemains(module));
}

TEST(DISABLED_Isolated, FreeLibraryWithoutUnloadKeepsTheModuleMapped) {
    ISOLATED_ONLY();
    host::EngineHost h;
    host::ServerPeer peer(h.engine());
    const HMODULE loaded = h.module();
    const ModuleRange module = rangeOf(loaded);
    ASSERT_NO_FATAL_FAILURE(openSession(h, peer));
    EXPECT_EQ(h.close(), host::kStatusSuccess);
    EXPECT_TRUE(h.freeLibrary());
    // The statistics thread's own reference keeps the code it runs mapped.
    EXPECT_EQ(GetModuleHandleW(kModuleName), loaded);
    const auto running = threadsStartedIn(module);
    ASSERT_FALSE(running.empty());

    // It is the same live module: loaded again, it answers the engine, and its unload lets it go.
    const HMODULE again = LoadLibraryExW(h.dllPath().c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_EQ(again, loaded);
    EXPECT_EQ(threadsStartedIn(module), running) << "loading it again started nothing";
    auto load = reinterpret_cast<host::LoadProcedure>(reinterpret_cast<void*>(GetProcAddress(again, "Load")));
    ASSERT_NE(load, nullptr);
    std::array<uint8_t, host::load_record::size> record{};
    host::writeLe<void*>(record.data(), host::load_record::libraryManager, h.libraries().table());
    ASSERT_EQ(load(record.data()), 0);
    auto* table = static_cast<void**>(host::readPtr(record.data(), host::load_record::table));
    ASSERT_NE(table, nullptr);
    auto unload = reinterpret_cast<host::ModuleProcedure>(table[host::kUnload]);
    ASSERT_NE(unload, nullptr);
    uint16_t length = 0;
    EXPECT_EQ(unload(h.driverRecord(), record.data(), &length), host::kStatusSuccess);
    EXPECT_TRUE(FreeLibrary(again));
    EXPECT_FALSE(isMapped(kModuleName));
    EXPECT_TRUE(noThreadRemains(module));
}

// A recording vlink.dll in the current folder and another on PATH, none beside the module: the module
// must load neither.
TEST(DISABLED_Isolated, VlinkIsNotTakenFromTheCurrentFolderOrPath) {
    ISOLATED_ONLY();
    const std::wstring bin = host::EngineHost::exeFolder();
    ASSERT_TRUE(SetCurrentDirectoryW((bin + L"\\vlink_full").c_str()));
    std::wstring path(32767, L'\0');
    path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", (bin + L"\\vlink_empty;" + path).c_str()));

    host::EngineHost h({L"vlink_none", {}});
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    EXPECT_FALSE(isMapped(L"vlink.dll"));
    EXPECT_TRUE(host::vlinkCalls().empty())
        << "a planted vlink.dll was loaded: " << host::vlinkCalls()[0].name;
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

// The copy beside the module is loaded, but its own dependency lies only in the current folder: it must
// not be found there, so that library is not loaded at all.
TEST(DISABLED_Isolated, VlinkDependencyIsNotTakenFromTheCurrentFolder) {
    ISOLATED_ONLY();
    const std::wstring bin = host::EngineHost::exeFolder();
    ASSERT_TRUE(SetCurrentDirectoryW((bin + L"\\vlink_dependency_elsewhere").c_str()));

    host::EngineHost h({L"vlink_with_dependency", {}});
    ASSERT_EQ(h.load(), 0);
    ASSERT_EQ(h.open(), host::kStatusSuccess);
    EXPECT_FALSE(isMapped(L"vlinkdep.dll"));
    EXPECT_FALSE(isMapped(L"vlink.dll"));
    EXPECT_TRUE(host::vlinkCalls().empty()) << "loaded: " << host::vlinkCalls()[0].name;
    EXPECT_EQ(h.close(), host::kStatusSuccess);
}

} // namespace
} // namespace integration
