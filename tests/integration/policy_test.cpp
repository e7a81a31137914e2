// The registry policy as another module sees it through DND_IsSupported, once every feature is
// negotiated: a 0 in either hive forbids drag and drop at the next call.
#include <gtest/gtest.h>

#include <windows.h>

#include "integration/DndExports.h"
#include "integration/PolicyValue.h"
#include "integration/Session.h"

namespace integration {
namespace {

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
