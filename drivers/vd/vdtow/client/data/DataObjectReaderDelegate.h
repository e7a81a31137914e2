#pragma once
// The delegates through which a reader answers the server's requests for one data format: the file group
// descriptor (0xD002) as a block of bytes, the contents of one item (0xD003) as a stream.
#include <windows.h>

#include <objidl.h>

#include <cstdint>

#include "client/ComObject.h"
#include "client/data/DataRequest.h"
#include "client/data/FgdData.h"

// The local object as an interface that the calling thread may use: the reader hands each thread one
// that is valid in that thread's apartment.
class DataObjectSource {
public:
    virtual ComPtr<IDataObject> objectForThisThread() = 0;

protected:
    ~DataObjectSource() = default;
};

class IDataObjectReaderDelegate {
public:
    virtual HRESULT GetData(const DataRequest* request, DataResult* result) = 0;

protected:
    ~IDataObjectReaderDelegate() = default;
};

class DataObjectReaderDelegateBase : public IDataObjectReaderDelegate {
public:
    virtual ~DataObjectReaderDelegateBase() = default;
};

// What both file delegates share: the dispatch by format, the last descriptor and its item count.
class DataObjectReaderDelegateForFile : public DataObjectReaderDelegateBase {
public:
    // The source is borrowed: the reader that owns the delegate outlives it.
    explicit DataObjectReaderDelegateForFile(DataObjectSource& source);
    ~DataObjectReaderDelegateForFile() override;

    HRESULT GetData(const DataRequest* request, DataResult* result) override;

    uint32_t itemCount() const { return items; }

protected:
    virtual HRESULT GetDataForFgd(DataResult* result) = 0;
    virtual HRESULT GetStreamForIndex(int32_t index, DataResult* result) = 0;

    // The local object for this thread; DndException 221 when there is none.
    ComPtr<IDataObject> dataObject();
    // Hands the stream's one reference to the reader streams' registry and its handle there to `result`;
    // returns the stream, or null, with the stream released, once the session has ended and the registry
    // takes none.
    static IStream* handToRegistry(ComPtr<IStream> stream, DataResult* result);

    DataObjectSource& source;
    uint32_t items = 0;

private:
    // Described once per reader: later descriptor requests are answered from the same buffer, so the
    // indexes of streams already handed out keep naming the same items, and a buffer that the driver may
    // still be copying on another thread is never freed under it.
    bool described = false;
    FgdData descriptor; // a malloc block, from readFGD or the file list
};

// A local object that offers a file group itself.
class DataObjectReaderDelegateForFgd final : public DataObjectReaderDelegateForFile {
public:
    explicit DataObjectReaderDelegateForFgd(DataObjectSource& source);
    ~DataObjectReaderDelegateForFgd() override;

    // A copy of the object's descriptor in a new malloc block, after checking the block holds it.
    static void readFGD(IDataObject* object, void** buffer, uint32_t* size, uint32_t* count);
    // The item's contents as a stream at position 0, holding one reference.
    static ComPtr<IStream> getStreamForIndex(IDataObject* object, uint32_t count, int32_t index);

protected:
    HRESULT GetDataForFgd(DataResult* result) override;
    HRESULT GetStreamForIndex(int32_t index, DataResult* result) override;
};
