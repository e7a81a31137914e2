#pragma once
// A local object that offers only a file list: the descriptor is built from its files on disk and each
// file is opened as a stream.
#include "client/data/DataObjectReaderDelegate.h"
#include "client/data/FileDetail.h"

class DataObjectReaderDelegateForHdrop final : public DataObjectReaderDelegateForFile {
public:
    explicit DataObjectReaderDelegateForHdrop(DataObjectSource& source);
    ~DataObjectReaderDelegateForHdrop() override;

protected:
    HRESULT GetDataForFgd(DataResult* result) override;
    HRESULT GetStreamForIndex(int32_t index, DataResult* result) override;

private:
    // Item i of the descriptor is entry i.
    FileList files;
};
