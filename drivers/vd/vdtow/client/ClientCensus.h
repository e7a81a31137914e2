#pragma once
// What the client holds on behalf of drags: the readers of local drags over its drop target, the local
// streams handed to the server, and the stream proxies handed to local applications. Between drags, once
// the server and the local applications have let go of their streams, every count is 0; a count that
// grows from drag to drag is a leak.
#include <cstddef>

struct ClientCensus {
    size_t readers = 0;       // the drop target's reader map (0 when there is no drop target)
    size_t readerStreams = 0; // readerActiveStreams
    size_t streamProxies = 0; // proxyActiveStreams
};

ClientCensus takeClientCensus();
