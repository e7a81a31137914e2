/*
 * Makes a fresh delegate on each call for a file format; sharing one between both formats is left
 * to the caller.
 */
#include "client/data/DataDelegateFactory.h"

#include "client/DataFormats.h"
#include "client/data/DataDelegateForFgd.h"

std::shared_ptr<IDataDelegate> DataDelegateFactory::createDataDelegate(uint32_t dataFormat, uint64_t object) {
    if (dataFormat == DataFormatFileGroupDescriptor || dataFormat == DataFormatFileContents) {
        return std::make_shared<DataDelegateForFgd>(object);
    }
    return nullptr;
}
