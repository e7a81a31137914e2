#include "soak/SinkDrags.h"

#include <gtest/gtest.h>

#include <ole2.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "doubles/local/LocalDataObject.h"
#include "host/DesktopInput.h"

namespace soak {
namespace {

using namespace std::chrono_literals;

constexpr int kSourceX = 200, kSourceY = 200, kSourceSize = 100;

class DropSource final : public IDropSource {
public:
    STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDropSource) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Lives as long as the drag thread, which never ends.
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }
    STDMETHODIMP QueryContinueDrag(BOOL escape, DWORD keys) override {
        SetEvent(running);
        if (escape) return DRAGDROP_S_CANCEL;
        return (keys & MK_LBUTTON) == 0 ? DRAGDROP_S_DROP : S_OK;
    }
    STDMETHODIMP GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

    HANDLE running = CreateEventW(nullptr, FALSE, FALSE, nullptr); // set by each QueryContinueDrag
};

// One thread with a window for every such drag of the process: under Wine each apartment that marshalled
// an object and ended leaves handles behind, which a thread per drag would add to what is measured.
class DragThread {
public:
    static DragThread& get() {
        // Never destroyed: its thread runs until the process ends.
        static DragThread* thread = new DragThread();
        return *thread;
    }
    HWND window() const { return window_; }
    HANDLE running() const { return source_.running; }
    HANDLE done() const { return done_; }

private:
    DragThread() {
        HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::thread([this, ready] { run(ready); }).detach();
        // Set by the thread once its window exists.
        if (WaitForSingleObject(ready, 20000) != WAIT_OBJECT_0) ADD_FAILURE() << "no drag thread";
        CloseHandle(ready);
    }
    void run(HANDLE ready) {
        OleInitialize(nullptr);
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"VdtowSoakPlainSource";
        RegisterClassW(&windowClass);
        window_ = CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, L"plain drag source", WS_POPUP,
                                  kSourceX, kSourceY, kSourceSize, kSourceSize, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
        SetEvent(ready);
        MSG message;
        while (GetMessageW(&message, nullptr, 0, 0) > 0)
            DispatchMessageW(&message);
    }
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM w, LPARAM l) {
        if (message == WM_LBUTTONDOWN) {
            DragThread& self = get();
            local_source::GroupItem item;
            item.name = L"plain.txt";
            item.bytes = "a local application's own file";
            auto data = local_source::fileGroupObject({item});
            DWORD effect = DROPEFFECT_NONE;
            DoDragDrop(data.Get(), &self.source_, DROPEFFECT_COPY, &effect);
            SetEvent(self.done_);
            return 0;
        }
        return DefWindowProcW(window, message, w, l);
    }

    HWND window_ = nullptr;
    DropSource source_;
    HANDLE done_ = CreateEventW(nullptr, FALSE, FALSE, nullptr); // set as each DoDragDrop returns
};

} // namespace

bool carryDragOnto(POINT from, host::DropSink& sink) {
    const POINT to = sink.centre();
    host::moveInSteps(from, to);
    // A drag loop that started late has seen no move over the sink yet: move on the spot until it has.
    for (int i = 0; i < 100; ++i) {
        if (sink.waitOver(100ms)) return true;
        host::mouseMoveTo({to.x + (i % 2), to.y});
    }
    return false;
}

void plainDragIntoSink(const std::wstring& name, POINT sinkAt) {
    DragThread& thread = DragThread::get();
    host::DropSink sink(name, sinkAt.x, sinkAt.y);
    struct Hide {
        HWND window;
        ~Hide() { ShowWindow(window, SW_HIDE); }
    } hide{thread.window()};
    ASSERT_TRUE(sink.waitReady(10s)) << "the drop sink did not start";
    SetWindowPos(thread.window(), HWND_TOPMOST, kSourceX, kSourceY, kSourceSize, kSourceSize,
                 SWP_SHOWWINDOW | SWP_NOACTIVATE);
    const POINT from{kSourceX + kSourceSize / 2, kSourceY + kSourceSize / 2};
    // A press that comes before the window is mapped reaches whatever lay there: press again.
    bool started = false;
    for (int attempt = 0; attempt < 10 && !started; ++attempt) {
        ASSERT_TRUE(host::cursorTo(from, 5s));
        ResetEvent(thread.running());
        host::mouseButton(false);
        host::mouseButton(true);
        started = WaitForSingleObject(thread.running(), 1000) == WAIT_OBJECT_0;
    }
    ASSERT_TRUE(started) << "DoDragDrop did not start";
    const bool over = carryDragOnto(from, sink);
    host::mouseButton(false);
    ASSERT_TRUE(over) << "the sink answered no DragOver";
    ASSERT_EQ(WaitForSingleObject(thread.done(), 30000), WAIT_OBJECT_0) << "the drag did not end";
    EXPECT_EQ(sink.waitExit(30s), 0) << sink.report();
    host::removeTree(sink.folder());
    DeleteFileW((sink.folder() + L".report").c_str());
}

} // namespace soak
