// The exports of the real vdtow.dll, found by name and by ordinal, and its state right after loading.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>

#include "protocol/DndApi.h"

namespace {

// One expected export: its name, and the ordinal that must lead to the same address.
struct Export {
    const char* name;
    WORD ordinal;
};

// The ordinals run from 1 to 26 without a gap, in the order of the names.
const Export exports[] = {
    {"DND_AddDragCompleteCallback", 1},
    {"DND_AddDragStartCallback", 2},
    {"DND_AddDropStartCallback", 3},
    {"DND_AddMouseLeaveCallback", 4},
    {"DND_AddPotentialDragCallback", 5},
    {"DND_AddRegisterFormatCallback", 6},
    {"DND_AddSeamlessWindowCreatedCallback", 7},
    {"DND_AddSeamlessWindowDestroyedCallback", 8},
    {"DND_AddSendFeedbackCallback", 9},
    {"DND_DispatchMouseLeaveEvent", 10},
    {"DND_DispatchSeamlessWindowCreatedEvent", 11},
    {"DND_DispatchSeamlessWindowDestroyedEvent", 12},
    {"DND_DragCancel", 13},
    {"DND_DragComplete", 14},
    {"DND_DragStart", 15},
    {"DND_DropStart", 16},
    {"DND_DropStartReply", 17},
    {"DND_Enabled", 18},
    {"DND_FreeMemory", 19},
    {"DND_IsSupported", 20},
    {"DND_PotentialDrag", 21},
    {"DND_RegisterFormat", 22},
    {"DND_RegisterFormatReply", 23},
    {"DND_SendFeedback", 24},
    {"DND_ShouldUpdateMouse", 25},
    {"Load", 26},
};

// The DLL stays loaded for the rest of the process: its statics are not ours to tear down mid-run.
HMODULE vdtow() {
    // The local static loads the module once, on first use. A failed load is remembered as null,
    // so each test asserts on the handle before using it.
    static const HMODULE module = LoadLibraryW(L"vdtow.dll");
    return module;
}

template <class Function> Function lookUp(const char* name) {
    // The caller states the signature and nothing checks it against the DLL. A name that is not
    // exported gives null.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(vdtow(), name)));
}

TEST(VdtowExports, EveryExportIsFoundByNameAndByOrdinal) {
    ASSERT_NE(nullptr, vdtow()) << "LoadLibraryW failed: " << GetLastError();
    for (const Export& e : exports) {
        SCOPED_TRACE(e.name);
        const FARPROC byName = GetProcAddress(vdtow(), e.name);
        // An ordinal is passed in place of the name pointer, as a small integer in its low word.
        const FARPROC byOrdinal = GetProcAddress(vdtow(), MAKEINTRESOURCEA(e.ordinal));
        ASSERT_NE(nullptr, byName);
        EXPECT_EQ(byName, byOrdinal);
    }
    // 27 is one past the last ordinal, so an export appended to the DLL without a row here fails
    // the test.
    EXPECT_EQ(nullptr, GetProcAddress(vdtow(), MAKEINTRESOURCEA(27)));
}

TEST(VdtowExports, FreshlyLoadedModuleHasFlagsOffAndNothingNegotiated) {
    ASSERT_NE(nullptr, vdtow());
    const auto enabled = lookUp<int32_t (*)()>("DND_Enabled");
    const auto shouldUpdateMouse = lookUp<int32_t (*)()>("DND_ShouldUpdateMouse");
    const auto isSupported = lookUp<DNDResultCode (*)()>("DND_IsSupported");
    // The pointers are asserted before the calls, because calling a null one would crash the test
    // process instead of failing the test.
    ASSERT_NE(nullptr, enabled);
    ASSERT_NE(nullptr, shouldUpdateMouse);
    ASSERT_NE(nullptr, isSupported);
    EXPECT_EQ(0, enabled());
    EXPECT_EQ(0, shouldUpdateMouse());
    EXPECT_EQ(DND_RESULT_NOT_SUPPORTED, isSupported());
}

} // namespace
