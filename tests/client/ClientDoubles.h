#pragma once
// Data objects for the client's tests: one that enumerates chosen formats through the shell's standard
// enumerator, and ones whose enumeration fails or hands out target devices.
#include <windows.h>

#include <objidl.h>

#include <vector>

#include "client/ComObject.h"

namespace client_tests {

// A data object offering the clipboard formats in global memory, enumerated by SHCreateStdEnumFmtEtc.
ComPtr<IDataObject> shellDataObject(const std::vector<CLIPFORMAT>& formats);

// n registered clipboard formats of the tests' own.
std::vector<CLIPFORMAT> registeredFormats(int count);

enum class EnumFailure { Fails, NullEnumerator, NextFails };
// A data object that offers nothing else: EnumFormatEtc fails, hands out no enumerator, or hands out one
// whose Next fails.
ComPtr<IDataObject> failingDataObject(EnumFailure failure);

// A data object whose enumerator hands out each format with a target device of its own.
ComPtr<IDataObject> dataObjectWithTargetDevices(const std::vector<CLIPFORMAT>& formats);

} // namespace client_tests
