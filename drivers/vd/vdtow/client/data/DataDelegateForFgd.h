#pragma once
// The delegate of the two file formats of a drag from the server: the file group descriptor, fetched
// through the data-transfer driver and handed out in global memory, and each file's contents, handed out
// as a StreamProxy over a remote stream. It keeps the last descriptor that passed the check, since the
// contents requests need each file's descriptor.
#include <windows.h>

#include <objidl.h>

#include <cstdint>

#include "client/data/FgdData.h"
#include "client/data/IDataDelegate.h"

class DataDelegateForFgd : public IDataDelegate {
public:
    explicit DataDelegateForFgd(uint64_t object);
    ~DataDelegateForFgd() override;
    DataDelegateForFgd(const DataDelegateForFgd&) = delete;
    DataDelegateForFgd& operator=(const DataDelegateForFgd&) = delete;

    // E_POINTER for a null argument; DV_E_FORMATETC for a format other than the two file formats.
    HRESULT GetData(FORMATETC* wanted, STGMEDIUM* medium) override;

    // A server descriptor that fails the check, or a request that succeeded without data, is E_FAIL and
    // leaves the descriptor held before in place.
    virtual HRESULT GetDataForFileDescriptor(FORMATETC* wanted, STGMEDIUM* medium);
    // Throws DndException: 319 without a descriptor, 318 for an index outside it, 371 when the remote
    // stream was not opened, 321 when the proxy could not be made (the remote stream is closed again).
    virtual HRESULT GetDataForFileContent(FORMATETC* wanted, STGMEDIUM* medium);

private:
    const uint64_t object;
    FgdData descriptor;
    uint32_t itemCount = 0;
};
