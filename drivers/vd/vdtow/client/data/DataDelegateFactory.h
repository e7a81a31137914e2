#pragma once
// The delegate of each data format that a remote data object can serve.
#include <cstdint>
#include <memory>

#include "client/data/IDataDelegate.h"

class DataDelegateFactory {
public:
    virtual ~DataDelegateFactory() = default;
    DataDelegateFactory() = delete;

    // A new file-group delegate for the descriptor and the contents formats; empty for every other
    // format, CF_HDROP included: a remote file list has no local paths to give.
    static std::shared_ptr<IDataDelegate> createDataDelegate(uint32_t dataFormat, uint64_t object);
};
