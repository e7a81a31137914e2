#include "proof/DllSession.h"

#include <string>

#include "host/ChildRun.h"
#include "host/DesktopInput.h"
#include "integration/ClientWindows.h"
#include "integration/ExportSteps.h"

namespace proof {

DllSession& DllSession::get() {
    // Never destroyed: the module keeps pointers into the engine until the process ends.
    static DllSession* session = new DllSession();
    return *session;
}

void DllSession::ensure() {
    if (proxy_ == nullptr) {
        ASSERT_NO_FATAL_FAILURE(start());
    } else {
        ASSERT_NO_FATAL_FAILURE(renew());
    }
}

DllSession::DllSession()
    : host_([] {
          host::HostOptions options;
          options.engine.visibleWindow = true;
          return options;
      }()),
      peer_(host_.engine()) {}

void DllSession::start() {
    // The client shows its source-proxy window where the cursor is when it starts, until its first drag:
    // out of the way of every window of the tables, and of the path of each drag.
    ASSERT_TRUE(host::cursorTo({5, 1000}, 5s));
    if (!loaded_) {
        ASSERT_EQ(host_.load(), 0) << "Load of "
                                   << std::string(host_.dllPath().begin(), host_.dllPath().end());
        loaded_ = true;
    }
    ASSERT_NO_FATAL_FAILURE(renew());
    proxy_ = integration::waitForSourceProxyWindow(5s);
    ASSERT_NE(proxy_, nullptr) << "the module's client did not start";
    SetWindowPos(sessionWindow(), HWND_TOP, 620, 100, 400, 300, SWP_SHOWWINDOW);
    ASSERT_TRUE(integration::waitForDropTarget(sessionWindow(), true, 5s));
}

POINT DllSession::sessionCentre() {
    RECT r{};
    GetWindowRect(sessionWindow(), &r);
    return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

void DllSession::close() {
    EXPECT_EQ(host_.close(), host::kStatusSuccess);
    open_ = false;
    lost_ = true;
}

void DllSession::disconnect() {
    EXPECT_EQ(host_.disconnect(), host::kStatusSuccess);
    lost_ = true;
}

void DllSession::renew() {
    if (!lost_) return;
    if (open_) close();
    ASSERT_EQ(host_.open(), host::kStatusSuccess);
    open_ = true;
    // The logs of earlier sessions would only make every later look-up longer.
    engine().clearRequests();
    peer_.clearAutoReplies();
    peer_.clearReceived();
    ASSERT_NO_FATAL_FAILURE(handshake());
    lost_ = false;
}

void DllSession::handshake() {
    ASSERT_NO_FATAL_FAILURE(integration::completeHandshake(engine(), peer_));
    // The client's start-up after the handshake begins the format agreement afresh: the server agrees on
    // every format of a file drag, so that local drags qualify.
    peer_.send(host::encode::registerFormat(peer_.nextSeq(), {0xD002, 0xD003, 15}));
    ASSERT_TRUE(peer_.waitFor(host::kRegisterFormatReply, 5s)) << "no RegisterFormatReply";
    ASSERT_TRUE(engine().waitIdle(5s));
    peer_.clearReceived();
}

namespace {

constexpr wchar_t kChildMarker[] = L"VDTOW_DLL_FAULT_CHILD";

} // namespace

int runInOwnProcess(DWORD timeoutMs) {
    if (GetEnvironmentVariableW(kChildMarker, nullptr, 0) > 0) return -1;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    const auto code = host::runThisProgramAgain(L"--gtest_filter=" + std::wstring(name.begin(), name.end()),
                                                kChildMarker, timeoutMs, static_cast<DWORD>(-3));
    return code ? static_cast<int>(*code) : -2;
}

} // namespace proof
