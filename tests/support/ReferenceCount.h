#pragma once
// The references a COM object holds, read without changing them.
#include <unknwn.h>

inline ULONG referencesOf(IUnknown* object) {
    object->AddRef();
    return object->Release();
}
