#pragma once
// The reader of a local data object dragged over the session: it advertises the object's formats to the
// server and answers the server's requests for them, on the data-transfer driver's threads, through a
// delegate per format.
#include <windows.h>

#include <objidl.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "client/ComObject.h"
#include "client/data/DataObjectReaderDelegate.h"
#include "client/data/DataRequest.h"
#include "diagnostics/Mutex.h"

class IDataObjectReader {
public:
    virtual HRESULT GetData(const DataRequest* request, DataResult* result) = 0;
    virtual std::vector<uint32_t> formatList() = 0;
    virtual IDataObject* getSourceDataObject() = 0;

protected:
    ~IDataObjectReader() = default;
};

class DataObjectReaderBase : public IDataObjectReader, private DataObjectSource {
public:
    // Made on the drop target's thread, in its apartment. Throws DataTransferException.
    explicit DataObjectReaderBase(IDataObject* object);
    virtual ~DataObjectReaderBase();
    DataObjectReaderBase(const DataObjectReaderBase&) = delete;
    DataObjectReaderBase& operator=(const DataObjectReaderBase&) = delete;

    // Any thread in a COM apartment; requests from several threads are served one at a time.
    HRESULT GetData(const DataRequest* request, DataResult* result) override;
    std::vector<uint32_t> formatList() override;
    // The object given to the constructor, for finding the reader of a dropped object.
    IDataObject* getSourceDataObject() override;

    bool offersFileList() const { return hdropSource; }

    // The server's name for the object ("DragStart" and every request for it): a number never used
    // twice in a process, so that no later reader answers for an ended drag, and no address is told.
    uint64_t key() const { return objectKey; }
    // The user dropped the object: from now on the server may open its files' contents. Until then it
    // may look at the descriptor only, since a drag that just passes over the session window is not
    // the server's to read.
    void beginDrop() { dropBegun = true; }

    static std::shared_ptr<IDataObjectReaderDelegate> createReaderDelegate(int32_t key,
                                                                           DataObjectSource& source);

private:
    ComPtr<IDataObject> objectForThisThread() override;
    std::shared_ptr<IDataObjectReaderDelegate> getReaderDelegate(uint32_t dataFormat); // under `mutex`
    void parseFormats(IDataObject* object);
    void cleanup();

    // The object as the constructing thread was given it, with a reference of the reader's own: OLE hands
    // the dropped object to Drop as this same pointer only while a reference keeps its proxy alive.
    // Other threads reach it through the Global Interface Table, which gives each calling thread an
    // interface valid in its own apartment (a call through another apartment's proxy fails with
    // RPC_E_WRONG_THREAD).
    IDataObject* sourceObject;
    ComPtr<IDataObject> sourceReference;
    ComPtr<IGlobalInterfaceTable> interfaceTable;
    DWORD cookie = 0;
    DWORD ownerThread;
    // Set by the first request for an advertised format, which is the first that reads the object.
    std::atomic<bool> used{false};

    const uint64_t objectKey;
    std::atomic<bool> dropBegun{false};

    std::vector<uint32_t> advertised;
    bool hdropSource = false;
    Mutex mutex; // over `delegates` and the delegates' own state
    std::map<int32_t, std::shared_ptr<IDataObjectReaderDelegate>> delegates;
};
