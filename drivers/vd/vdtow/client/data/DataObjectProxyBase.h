#pragma once
// The IDataObject of a drag that comes from the server: it offers the formats of the server's drag that
// it can serve, answers format queries itself, and fetches the data only when the local drop target asks,
// through one delegate per data format kept for the object's life. Called on the thread that runs
// DoDragDrop only, so the delegate cache takes no lock.
#include <windows.h>

#include <objidl.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "client/ComObject.h"
#include "client/data/IDataDelegate.h"

class DataObjectProxyBase final : public ComObject<IDataObject> {
public:
    // Throws DndException "Source data object null." (223) for object handle 0.
    DataObjectProxyBase(uint64_t object, const std::vector<uint32_t>& formats);

    STDMETHODIMP QueryInterface(REFIID iid, void** object) override;
    STDMETHODIMP_(ULONG) AddRef() override;
    STDMETHODIMP_(ULONG) Release() override;

    STDMETHODIMP GetData(FORMATETC* wanted, STGMEDIUM* medium) override;
    STDMETHODIMP GetDataHere(FORMATETC* wanted, STGMEDIUM* medium) override;
    STDMETHODIMP QueryGetData(FORMATETC* wanted) override;
    STDMETHODIMP GetCanonicalFormatEtc(FORMATETC* in, FORMATETC* out) override;
    STDMETHODIMP SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) override;
    STDMETHODIMP EnumFormatEtc(DWORD direction, IEnumFORMATETC** enumerator) override;
    STDMETHODIMP DAdvise(FORMATETC* format, DWORD flags, IAdviseSink* sink, DWORD* connection) override;
    STDMETHODIMP DUnadvise(DWORD connection) override;
    STDMETHODIMP EnumDAdvise(IEnumSTATDATA** enumerator) override;

    // What the object offers: one entry per format of the drag that it can serve, in the drag's order.
    const std::vector<FORMATETC>& formatEtcs() const { return formatEtcList; }

    // The cached delegate of a data format, made on the first request; may be empty. The descriptor's
    // delegate also serves the contents, since the contents requests need the descriptor it fetched.
    std::shared_ptr<IDataDelegate>& getDataDelegate(uint32_t dataFormat);

private:
    ~DataObjectProxyBase() override;

    const uint64_t object;
    const std::vector<uint32_t> formatList;
    std::vector<FORMATETC> formatEtcList;
    std::unordered_map<uint32_t, std::shared_ptr<IDataDelegate>> delegateCache;
};
