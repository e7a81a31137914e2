#include "client/data/RegisteredStreams.h"

#include "client/data/ActiveStreams.h"
#include "client/data/StreamProxy.h"

void releaseRegisteredStreams() {
    StreamProxy::closeRemoteStreams();
    // Closed before it is emptied, so that no stream of the ended session is registered after it.
    readerActiveStreams().setOpen(false);
    readerActiveStreams().releaseAllActiveStreams();
}

void acceptRegisteredStreams() {
    readerActiveStreams().setOpen(true);
}
