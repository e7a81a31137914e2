/*
 * Collects the three counts one after another, not under a common lock, so while drags are running
 * they need not describe the same moment.
 */
#include "client/ClientCensus.h"

#include "client/ClientExceptions.h"
#include "client/DndClient.h"
#include "client/DropTargetProxy.h"
#include "client/data/ActiveStreams.h"

ClientCensus takeClientCensus() {
    ClientCensus census;
    try {
        census.readers = DnD::getDropTargetProxy()->readerCount();
    } catch (const DndException&) {
        // No drop target: no reader either.
    }
    census.readerStreams = readerActiveStreams().count();
    census.streamProxies = proxyActiveStreams().count();
    return census;
}
