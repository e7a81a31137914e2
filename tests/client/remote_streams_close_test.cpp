// The engine's close of the channel ends the session, and with it the remote streams of the stream
// proxies that local drop targets still hold: the driver hears one close for each, and the holders keep
// objects that fail from then on rather than report an end of file.
#include <gtest/gtest.h>

#include "client/ClientSession.h"
#include "client/ComObject.h"
#include "client/data/DataTransferBridge.h"
#include "client/data/StreamProxy.h"
#include "doubles/vdxfr/XfrDoubleClient.h"

namespace client_tests {
namespace {

class RemoteStreamsCloseTest : public ClientSessionTest {};

TEST_F(RemoteStreamsCloseTest, ClosingTheChannelClosesTheRemoteStreamsOfProxiesStillHeld) {
    XfrDouble& xfr = XfrDouble::get();
    xfr.reset();
    xfr.setFiles({{L"a.txt", 10, 0, 0}, {L"b.txt", 20, 0, 0}});
    FILEDESCRIPTORW descriptor{};
    descriptor.nFileSizeLow = 10;
    ComPtr<StreamProxy> first =
        makeComObject<StreamProxy>(DataTransferBridge::createStream(7, 0, 0), 0, &descriptor, false);
    ComPtr<StreamProxy> second =
        makeComObject<StreamProxy>(DataTransferBridge::createStream(7, 1, 0), 1, &descriptor, false);
    ASSERT_EQ(xfr.openStreamCount(), 2u);

    session().close();
    EXPECT_EQ(xfr.openStreamCount(), 0u);
    EXPECT_EQ(xfr.callsOf(XfrCallCloseStream).size(), 2u);
    uint8_t buffer[4];
    ULONG got = 0;
    EXPECT_EQ(first->Read(buffer, sizeof buffer, &got), E_FAIL);
    first.Reset();
    second.Reset();
    EXPECT_EQ(xfr.callsOf(XfrCallCloseStream).size(), 2u) << "no stream closed twice";
    xfr.reset();
}

} // namespace
} // namespace client_tests
