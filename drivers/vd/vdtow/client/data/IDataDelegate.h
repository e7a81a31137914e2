#pragma once
// What a remote data object asks of the delegate of one data format: the data of a request, in a medium
// that the local drop target then owns. A delegate may throw DndException; the data object turns it into
// its HRESULT.
#include <windows.h>

#include <objidl.h>

class IDataDelegate {
public:
    virtual ~IDataDelegate() = default;
    virtual HRESULT GetData(FORMATETC* wanted, STGMEDIUM* medium) = 0;
};
