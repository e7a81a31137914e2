// A blocking request made on a thread of a single-threaded apartment keeps serving COM calls into the
// objects of that thread while it waits: the server reads a dropped object that lives on the very
// thread that waits for the DropStartReply.
#include <gtest/gtest.h>

#include <objbase.h>
#include <ole2.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>

#include "host/DndModule.h"
#include "integration/BlockingCall.h"
#include "integration/DndExports.h"
#include "integration/ExportSteps.h"
#include "integration/Session.h"

namespace integration {
namespace {

class StaWaitTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(completeHandshake(engine(), peer()));
        peer().clearReceived();
    }
    const host::DndModule& api() {
        static const host::DndModule* resolved = new host::DndModule(host());
        return *resolved;
    }
};

TEST_F(StaWaitTest, DropStartOnAnOleThreadServesCallsIntoItsObjectsWhileItWaits) {
    struct Shared {
        std::atomic<IStream*> marshalled{nullptr};
        std::atomic<int32_t> dropResult{-1};
        DWORD effect = kUntouched;
        uint32_t result = kUntouched;
    };
    auto shared = std::make_shared<Shared>();
    const host::DndModule module = api();

    // The "drop target" thread: OLE initialised, owns a stream, and makes the blocking request.
    std::thread target([shared, module] {
        OleInitialize(nullptr);
        IStream* local = nullptr;
        IStream* transport = nullptr;
        if (SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &local)) &&
            SUCCEEDED(CoMarshalInterThreadInterfaceInStream(IID_IStream, local, &transport))) {
            shared->marshalled = transport;
            shared->dropResult = module.dropStart(kObject, 0, 10, 20, 1, &shared->effect, &shared->result);
        }
        if (local != nullptr) local->Release();
        OleUninitialize();
    });

    // Leaving early, the test releases the request by closing the channel before it joins the thread.
    struct JoinOnExit {
        std::thread& thread;
        Session& session;
        ~JoinOnExit() {
            if (!thread.joinable()) return;
            session.host().close();
            session.markClosed();
            thread.join();
        }
    } joinOnExit{target, session()};

    const auto dropStart = peer().waitFor(host::kDropStart, 10s);
    ASSERT_TRUE(dropStart) << "DND_DropStart was not sent";
    IStream* transport = shared->marshalled.load();
    ASSERT_NE(transport, nullptr);

    // The "server" reads the object from a thread of the multithreaded apartment meanwhile.
    auto read = std::make_unique<BlockingCall>([transport] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        IStream* proxy = nullptr;
        HRESULT hr = CoGetInterfaceAndReleaseStream(transport, IID_IStream, reinterpret_cast<void**>(&proxy));
        if (SUCCEEDED(hr)) {
            const char bytes[] = "file contents";
            ULONG written = 0;
            hr = proxy->Write(bytes, sizeof bytes, &written);
            if (SUCCEEDED(hr) && written != sizeof bytes) hr = E_FAIL;
            proxy->Release();
        }
        CoUninitialize();
        return static_cast<int32_t>(hr);
    });
    const bool served = read->finishedWithin(10s);
    if (served) {
        EXPECT_EQ(read->result(), S_OK);
        peer().send(host::encode::dropStartReply(dropStart->seq, 1, 0));
    } else {
        ADD_FAILURE() << "the waiting thread did not serve the call into its object";
        EXPECT_EQ(host().close(), host::kStatusSuccess); // releases the waiter
        session().markClosed();
    }
    target.join();
    if (served) {
        EXPECT_EQ(shared->dropResult.load(), kDndSuccess);
        EXPECT_EQ(shared->effect, 1u);
        EXPECT_EQ(shared->result, 0u);
    }
}

} // namespace
} // namespace integration
