#include "client/data/RegisteredStreams.h"

#include "client/data/ActiveStreams.h"
#include "client/data/StreamProxy.h"

void releaseRegisteredStreams() {
    StreamProxy::closeRemoteStreams();
    readerActiveStreams().releaseAllActiveStreams();
}
