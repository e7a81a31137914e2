#pragma once
// A registry policy value "DragDropAllowed" for the life of the object; the key is deleted afterwards.
#include <gtest/gtest.h>

#include <windows.h>

namespace integration {

inline constexpr char kPolicyKey[] = "Software\\Policies\\Tessel\\YRA Client";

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

} // namespace integration
