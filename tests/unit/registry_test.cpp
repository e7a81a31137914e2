// The drag-and-drop policy against the real registry of the test prefix.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/DNDRegistry.h"
#include "protocol/DndApi.h"
#include "support/TraceSink.h"

namespace {

// Relative to a root key, so the same path serves under both HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER.
const char* const policyKey = "Software\\Policies\\Tessel\\YRA Client";
// Must stay above the expected texts that are built from it: dynamic initialisation within one
// file runs in the order of definition.
const std::string policyPath = policyKey;

// Results are ignored because the key is often absent already. RegDeleteTreeA removes the policy
// key with all it holds; RegDeleteKeyA then removes the parent, and fails without effect if that
// still has other subkeys.
void deletePolicy(HKEY root) {
    RegDeleteTreeA(root, policyKey);
    RegDeleteKeyA(root, "Software\\Policies\\Tessel");
}

// Raw bytes with a type of their own, so that a row can store data whose type or size does not fit
// a DWORD.
struct StoredValue {
    DWORD type;
    std::vector<BYTE> bytes;
};

StoredValue dword(DWORD value) {
    // Lowest byte first, as the registry stores REG_DWORD: 0x80000000 becomes 00 00 00 80.
    return {REG_DWORD, {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)}};
}

// With no value, only the key is created. An existing key is opened as it is, so a second call
// replaces the value, but a call without a value does not remove an old one. A failed ASSERT here
// returns from this helper only, not from the test that called it.
void writePolicy(HKEY root, const std::optional<StoredValue>& value) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExA(root, policyKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr));
    LONG status = ERROR_SUCCESS;
    if (value) {
        status = RegSetValueExA(key, "DragDropAllowed", 0, value->type, value->bytes.data(),
                                static_cast<DWORD>(value->bytes.size()));
    }
    // Closed before the status is asserted, since a failing ASSERT returns at once and would leak
    // the handle.
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, status);
}

// Kept apart from the optional value because an absent value alone could not tell a missing key
// from a key without the value.
enum class KeyState { Missing, Present };

struct PolicyRow {
    const char* name;
    KeyState key;
    std::optional<StoredValue> value;
    // The expected return value, independent of error: each failure row expects true, and only a
    // readable DWORD of 0 expects false.
    bool allowed;
    bool error;         // traced as a failure (11 / 13) rather than a result (10 / 12)
    std::string detail; // the result text, or the exception's text
};

// The text names no hive, so the same expectation holds for the machine and the user read.
const std::string openError = "DNDRegistry::DNDRegistry: Error opening registry key '" + policyPath + "'";
// Compared as a whole, so the value name directly after the path, with no separator, is part of
// the expectation.
const std::string dwordError =
    "DNDRegistry::GetDWORDValue: Error querying registry key '" + policyPath + "DragDropAllowed'";

const std::string hasValueError =
    "DNDRegistry::HasValue: Error querying registry key '" + policyPath + "DragDropAllowed'";

// The odd rows each rule out one shortcut. 0x80000000 has a zero low byte, so a read cut to one
// byte would give false. The 4-byte binary has the size and bytes of a DWORD 0, so a read that
// ignored the type would give false where an error and true are expected.
const std::vector<PolicyRow> policyRows = {
    {"key missing", KeyState::Missing, std::nullopt, true, true, openError},
    {"value missing", KeyState::Present, std::nullopt, true, false, "true"},
    {"dword 0", KeyState::Present, dword(0), false, false, "false"},
    {"dword 1", KeyState::Present, dword(1), true, false, "true"},
    {"dword other than 0", KeyState::Present, dword(0x80000000u), true, false, "true"},
    {"string", KeyState::Present, StoredValue{REG_SZ, {'0', 0}}, true, true, dwordError},
    {"qword", KeyState::Present, StoredValue{REG_QWORD, std::vector<BYTE>(8, 0)}, true, true, dwordError},
    {"binary of 8 bytes", KeyState::Present, StoredValue{REG_BINARY, std::vector<BYTE>(8, 0)}, true, true,
     dwordError},
    {"binary of 4 bytes", KeyState::Present, StoredValue{REG_BINARY, std::vector<BYTE>(4, 0)}, true, true,
     dwordError},
};

// Ties each root to the function that reads it and to its own pair of trace numbers, so that one
// test body covers both hives.
struct Hive {
    const char* name;
    HKEY root;
    bool (*read)();
    const char* function;
    uint16_t resultMessage;
    uint16_t errorMessage;
};

const Hive hives[] = {
    {"machine", HKEY_LOCAL_MACHINE, &DNDRegistry::IsMachineEnabled, "DNDRegistry::IsMachineEnabled", 10, 11},
    {"user", HKEY_CURRENT_USER, &DNDRegistry::IsUserEnabled, "DNDRegistry::IsUserEnabled", 12, 13},
};

// Cleans before each test as well as after it, so that keys left by an aborted run cannot change a
// result. The real registry is used: whatever was stored under the policy key is lost, and the
// account needs write access to HKEY_LOCAL_MACHINE.
class RegistryPolicy : public ::testing::Test {
protected:
    void SetUp() override { cleanUp(); }
    void TearDown() override { cleanUp(); }
    static void cleanUp() {
        for (const Hive& hive : hives) {
            deletePolicy(hive.root);
        }
    }
};

TEST_F(RegistryPolicy, EveryRegistryStateGivesItsResultAndTrace) {
    for (const Hive& hive : hives) {
        for (const PolicyRow& row : policyRows) {
            SCOPED_TRACE(std::string(hive.name) + ": " + row.name);
            // Makes the rows independent of their order: writePolicy without a value would
            // otherwise keep the one stored by an earlier row.
            cleanUp();
            if (row.key == KeyState::Present) {
                writePolicy(hive.root, row.value);
            }
            // A new sink for each row, created after the set-up, so that the count of one below
            // belongs to this read alone.
            TraceSink sink;
            EXPECT_EQ(row.allowed, hive.read());

            const auto traced =
                sink.find(TraceFileId::Registry, row.error ? hive.errorMessage : hive.resultMessage);
            const auto other =
                sink.find(TraceFileId::Registry, row.error ? hive.resultMessage : hive.errorMessage);
            // Guards the index in the next lines. A failure ends the whole test, so the remaining
            // rows and hives are not run.
            ASSERT_EQ(1u, traced.size());
            EXPECT_EQ(hive.function, traced[0].str(0));
            EXPECT_EQ(row.detail, traced[0].str(1));
            EXPECT_TRUE(other.empty());
        }
    }
}

// The result lines are KVT_INFO and the failure lines KVT_ERROR, both from level 9 on.
TEST_F(RegistryPolicy, ResultAndFailureLinesHaveTheirFlagAndLevel) {
    // One way to provoke each kind of line: a present key with DWORD 1 gives the result line, a
    // missing key the failure line.
    struct Site {
        bool keyPresent;
        uint32_t flag;
        uint32_t otherFlags;
    };
    const Site sites[] = {{true, KVT_INFO, TraceSink::AllFlags & ~uint32_t{KVT_INFO}},
                          {false, KVT_ERROR, TraceSink::AllFlags & ~uint32_t{KVT_ERROR}}};
    for (const Hive& hive : hives) {
        for (const Site& site : sites) {
            SCOPED_TRACE(std::string(hive.name) + (site.keyPresent ? ": result" : ": failure"));
            cleanUp();
            if (site.keyPresent) {
                writePolicy(hive.root, dword(1));
            }
            const uint16_t number = site.keyPresent ? hive.resultMessage : hive.errorMessage;
            // Three reads follow with the registry unchanged: the right flag at level 9 must give
            // the line, the same flag at level 8 must not, and all other flags at all levels must
            // not. Only the sink's settings differ between them.
            TraceSink sink(site.flag, 9);
            hive.read();
            EXPECT_EQ(1u, sink.find(TraceFileId::Registry, number).size());
            sink.enable(site.flag, 8);
            // Without this the line from the previous read would still be found and the check for
            // silence would fail.
            sink.clear();
            hive.read();
            EXPECT_TRUE(sink.find(TraceFileId::Registry, number).empty()) << "below its level";
            sink.enable(site.otherFlags, TraceSink::AllLevels);
            sink.clear();
            hive.read();
            EXPECT_TRUE(sink.find(TraceFileId::Registry, number).empty()) << "under another flag";
        }
    }
}

// Opposite values in the two hives, so a function that read the wrong one would return the wrong
// answer.
TEST_F(RegistryPolicy, OneHiveDoesNotAnswerForTheOther) {
    writePolicy(HKEY_LOCAL_MACHINE, dword(1));
    writePolicy(HKEY_CURRENT_USER, dword(0));
    EXPECT_TRUE(DNDRegistry::IsMachineEnabled());
    EXPECT_FALSE(DNDRegistry::IsUserEnabled());
}

// Starts from 0 because false can only come from a stored value, while true is also the answer for
// a missing key. The steps 0, 1, deleted, 0 then expect false, true, true, false, which a cached
// answer or a handle kept on the deleted key would break.
TEST_F(RegistryPolicy, AChangedValueIsSeenByTheNextCall) {
    for (const Hive& hive : hives) {
        SCOPED_TRACE(hive.name);
        writePolicy(hive.root, dword(0));
        EXPECT_FALSE(hive.read());
        writePolicy(hive.root, dword(1));
        EXPECT_TRUE(hive.read());
        deletePolicy(hive.root);
        EXPECT_TRUE(hive.read());
        writePolicy(hive.root, dword(0));
        EXPECT_FALSE(hive.read());
    }
}

// Whatever the server negotiated, DND_IsSupported reads the machine policy, and the user policy only
// when the machine allows drag and drop.
TEST_F(RegistryPolicy, IsSupportedReadsTheUserPolicyOnlyWhenTheMachineAllows) {
    // The user policy allows here, so the refusal can only come from the machine policy. The
    // absence of both user lines, 12 and 13, shows that the user policy was not even tried.
    writePolicy(HKEY_LOCAL_MACHINE, dword(0));
    writePolicy(HKEY_CURRENT_USER, dword(1));
    {
        TraceSink sink;
        EXPECT_EQ(DND_RESULT_NOT_SUPPORTED, DND_IsSupported());
        // Numbers are looked up per trace file id: this 10 is a different line from the Registry
        // 10 below.
        EXPECT_EQ(1u, sink.find(TraceFileId::DndInterface, 10).size());
        const auto machine = sink.find(TraceFileId::Registry, 10);
        ASSERT_EQ(1u, machine.size());
        EXPECT_EQ("false", machine[0].str(1));
        EXPECT_TRUE(sink.find(TraceFileId::Registry, 12).empty());
        EXPECT_TRUE(sink.find(TraceFileId::Registry, 13).empty());
    }
    // The reverse case. Both halves return the same code, so the traced user line is what shows
    // which policy refused.
    writePolicy(HKEY_LOCAL_MACHINE, dword(1));
    writePolicy(HKEY_CURRENT_USER, dword(0));
    {
        TraceSink sink;
        EXPECT_EQ(DND_RESULT_NOT_SUPPORTED, DND_IsSupported());
        const auto user = sink.find(TraceFileId::Registry, 12);
        ASSERT_EQ(1u, user.size());
        EXPECT_EQ("false", user[0].str(1));
    }
}

// A key opened without the right to query values: every query fails with an error other than "not found".
TEST_F(RegistryPolicy, OtherQueryErrorsRaiseTheirOwnText) {
    // A valid DWORD is stored, so the failures below can come only from the access right and not
    // from a missing or mistyped value.
    writePolicy(HKEY_CURRENT_USER, dword(0));
    // Outside the try blocks on purpose of the check: opening must succeed, and an exception from
    // the constructor fails the test instead of being compared with a query's text.
    const DNDRegistry registry(HKEY_CURRENT_USER, policyPath, KEY_ENUMERATE_SUB_KEYS);
    try {
        registry.HasValue("DragDropAllowed");
        FAIL() << "queried without the right to";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(hasValueError, e.what());
    }
    try {
        registry.GetDWORDValue("DragDropAllowed");
        FAIL() << "queried without the right to";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(dwordError, e.what());
    }
}

// Does not use the fixture, so it removes the key itself, and it leaves the machine hive alone.
TEST(DNDRegistryKey, MissingKeyRaisesWithThePath) {
    deletePolicy(HKEY_CURRENT_USER);
    try {
        DNDRegistry registry(HKEY_CURRENT_USER, policyPath, KEY_READ);
        FAIL() << "opened a missing key";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(openError, e.what());
    }
}

} // namespace
