#pragma once
// The identity of the module's trace provider. Only the identifiers are used by the code; the names are
// data for trace tools (the n-th flag name is bit n-1).
#include <windows.h>

namespace TraceProviderDescriptor {

inline constexpr GUID controlId{0x726b43f2, 0x3af5, 0x45d7, {0xab, 0x46, 0x45, 0x0c, 0xae, 0xc9, 0x5c, 0x46}};
inline constexpr GUID eventClass{
    0x9741dd02, 0xeed1, 0x490d, {0xba, 0x8d, 0x6d, 0xc3, 0x42, 0x21, 0x4d, 0xd6}};
inline constexpr const wchar_t* componentName = L"YraClient_DriversVd_DragDrop";
inline constexpr const wchar_t* flagNames =
    L" KVT_ERROR KVT_INFO KVT_PRIVATE KVT_ENTRYEXIT KVT_PROFILE KVT_UNITTEST "
    L"KVT_WARNING KVT_FAILURE KVT_STARTEND KVT_LOADUNLOAD KVT_NOISE KVT_METRICS";

} // namespace TraceProviderDescriptor
