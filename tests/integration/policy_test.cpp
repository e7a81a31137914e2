// The registry policy as another module sees it through DND_IsSupported, once every feature is
// negotiated: a 0 in either hive forbids drag and drop at the next call.
#include <gtest/gtest.h>

#include <windows.h>

#include "integration/DndExports.h"
#include "integration/Session.h"

namespace integration {
namespace {

constexpr char kPolicyKey[] = "Software\\Policies\\Tessel\\YRA Client";

class PolicyValue {
public:
    PolicyValue(HKEY root, DWORD value) : root(root) {
        HKEY key = nullptr;
        EXPECT_EQ(RegCreateKeyExA(root, kPolicyKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        EXPECT_EQ(RegSetValueExA(key, "DragDropAllowed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }
    ~PolicyValue() { RegDeleteTreeA(root, kPolicyKey); }
    PolicyValue(const PolicyValue&) = delete;
    PolicyValue& operator=(const PolicyValue&) = delete;

private:
    HKEY root;
};

TEST_F(SessionTest, PolicyDecidesOnceEveryFeatureIsNegotiated) {
    session().ensureHandshake();
    auto isSupported = dndExport<DndNoArguments>(host(), "DND_IsSupported");
    ASSERT_NE(isSupported, nullptr);
    ASSERT_EQ(isSupported(), kDndSuccess);
    const struct {
        HKEY root;
        DWORD value;
        int32_t expected;
    } rows[] = {
        {HKEY_LOCAL_MACHINE, 0, kDndNotSupported},
        {HKEY_CURRENT_USER, 0, kDndNotSupported},
        {HKEY_LOCAL_MACHINE, 1, kDndSuccess},
        {HKEY_CURRENT_USER, 1, kDndSuccess},
    };
    for (const auto& row : rows) {
        PolicyValue policy(row.root, row.value);
        EXPECT_EQ(isSupported(), row.expected)
            << (row.root == HKEY_LOCAL_MACHINE ? "machine " : "user ") << row.value;
    }
    EXPECT_EQ(isSupported(), kDndSuccess) << "the value is read anew on every call";
}

} // namespace
} // namespace integration
