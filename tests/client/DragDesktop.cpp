/*
 * Gives the tests a real window on a thread of its own and a drop target that logs the calls it
 * gets. WindowThread starts the thread, waits until the window exists and then passes it work as
 * posted messages; its destructor closes the window, which ends the message loop, and joins.
 * RecordingDropTarget appends each call under a lock and wakes the waiters. A test takes a mark
 * first, then causes the drag, then waits for calls beyond the mark, so calls of earlier steps do
 * not satisfy the wait.
 */
#include "client/DragDesktop.h"

#include <algorithm>
#include <future>
#include <memory>
#include <stdexcept>

namespace client_tests {
namespace {

constexpr wchar_t kClassName[] = L"VdtowClientTestWindow";
// Messages from WM_APP up are left to applications, so this one cannot collide with a system
// message.
constexpr UINT kRunTask = WM_APP + 1;

// Shared by the waiting caller and the posted message, so it outlives whichever lets go first.
struct WindowJob {
    std::function<void()> task;
    std::promise<void> done;
};

void registerClass() {
    // A class name can be registered only once per module, while tests may create several windows.
    static std::once_flag once;
    std::call_once(once, [] {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = DefWindowProcW;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = kClassName;
        windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
        RegisterClassW(&windowClass);
    });
}

} // namespace

WindowThread::WindowThread(RECT placement, std::function<void(HWND)> onLeftButtonDown)
    : onLeftButtonDown_(std::move(onLeftButtonDown)) {
    registerClass();
    std::promise<void> started;
    auto ready = started.get_future();
    thread_ = std::thread([this, placement, &started] {
        // OLE drag and drop needs a thread initialised this way, and one that keeps pumping
        // messages.
        OleInitialize(nullptr);
        HWND window = CreateWindowExW(WS_EX_TOPMOST, kClassName, L"vdtow client test", WS_POPUP | WS_VISIBLE,
                                      placement.left, placement.top, placement.right - placement.left,
                                      placement.bottom - placement.top, nullptr, nullptr,
                                      GetModuleHandleW(nullptr), nullptr);
        if (window == nullptr) {
            started.set_exception(std::make_exception_ptr(std::runtime_error("CreateWindowExW failed")));
            OleUninitialize();
            return;
        }
        // Stored before the procedure is replaced, so windowProc finds its object from the first
        // message. Messages sent during creation go to DefWindowProcW.
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowThread::windowProc));
        window_ = window;
        threadId_ = GetCurrentThreadId();
        // Releases the constructor only after window_ and threadId_ are written, so other threads
        // see both.
        started.set_value();
        MSG message;
        // Ends when the destructor's WM_CLOSE has destroyed the window.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        OleUninitialize();
    });
    try {
        ready.get();
    } catch (...) {
        // The destructor does not run for a constructor that throws, and destroying a joinable
        // std::thread would terminate the process.
        thread_.join();
        throw;
    }
}

WindowThread::~WindowThread() {
    // Posted rather than destroyed here, because only the thread that created a window may destroy
    // it.
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
}

// Call it from another thread: on the window's own thread the wait would block the loop that has
// to run the task. A task that throws also counts as done.
bool WindowThread::run(std::function<void()> task, std::chrono::milliseconds timeout) {
    auto job = std::make_shared<WindowJob>();
    job->task = std::move(task);
    auto done = job->done.get_future();
    // The message carries its own reference, so a task that starts after the timeout still finds
    // its job.
    auto* posted = new std::shared_ptr<WindowJob>(job);
    if (!PostMessageW(window_, kRunTask, 0, reinterpret_cast<LPARAM>(posted))) {
        delete posted;
        return false;
    }
    // Set by the window's thread when the task has run.
    return done.wait_for(timeout) == std::future_status::ready;
}

LRESULT CALLBACK WindowThread::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<WindowThread*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
    case kRunTask: {
        // Takes over the reference that run() allocated and frees it on return.
        std::unique_ptr<std::shared_ptr<WindowJob>> job(
            reinterpret_cast<std::shared_ptr<WindowJob>*>(lParam));
        try {
            (*job)->task();
            (*job)->done.set_value();
        } catch (...) {
            (*job)->done.set_exception(std::current_exception());
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
        if (self != nullptr && self->onLeftButtonDown_) self->onLeftButtonDown_(window);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

// The effect is narrowed to copy: an offer of copy and move (3) becomes 1, move alone (2) becomes
// 0, a refusal.
STDMETHODIMP RecordingDropTarget::DragEnter(IDataObject*, DWORD, POINTL point, DWORD* effect) {
    record('E', point);
    *effect &= DROPEFFECT_COPY;
    return S_OK;
}

STDMETHODIMP RecordingDropTarget::DragOver(DWORD, POINTL point, DWORD* effect) {
    record('O', point);
    *effect &= DROPEFFECT_COPY;
    return S_OK;
}

STDMETHODIMP RecordingDropTarget::DragLeave() {
    // DragLeave brings no position, so wait for 'L' with a null point.
    record('L', POINTL{0, 0});
    return S_OK;
}

STDMETHODIMP RecordingDropTarget::Drop(IDataObject*, DWORD, POINTL point, DWORD* effect) {
    record('D', point);
    *effect &= DROPEFFECT_COPY;
    return S_OK;
}

void RecordingDropTarget::record(char kind, POINTL point) {
    std::lock_guard lock(mutex_);
    calls_.push_back({kind, POINT{point.x, point.y}, GetCurrentThreadId()});
    changed_.notify_all();
}

std::vector<RecordingDropTarget::Call> RecordingDropTarget::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

// from is an index into all calls: with calls().size() taken as 3 beforehand, the search starts at
// the fourth call. Calls that arrived before the wait began count too.
bool RecordingDropTarget::waitFor(size_t from, char kind, const POINT* at,
                                  std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
        for (size_t i = from; i < calls_.size(); ++i) {
            const Call& call = calls_[i];
            if (call.kind == kind && (at == nullptr || (call.point.x == at->x && call.point.y == at->y)))
                return true;
        }
        return false;
    });
}

long RecordingDropTarget::overs() const {
    std::lock_guard lock(mutex_);
    return static_cast<long>(std::count_if(
        calls_.begin(), calls_.end(), [](const Call& call) { return call.kind == 'E' || call.kind == 'O'; }));
}

// mark comes from overs() and counts only 'E' and 'O'. With mark 2 and the calls E, O, L, O, the
// last O is the third over and the first that can match.
bool RecordingDropTarget::waitOverAt(long mark, POINT at, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // Notified at each call, on the thread that registered the target.
    return changed_.wait_for(lock, timeout, [&] {
        long seen = 0;
        for (const Call& call : calls_) {
            if (call.kind != 'E' && call.kind != 'O') continue;
            if (++seen > mark && call.point.x == at.x && call.point.y == at.y) return true;
        }
        return false;
    });
}

std::string RecordingDropTarget::describe() const {
    std::lock_guard lock(mutex_);
    if (calls_.empty()) return "the target saw no call";
    std::string text = "the target saw " + std::to_string(calls_.size()) + " calls, the last";
    // The size is compared first because the unsigned subtraction would wrap for short lists. With
    // 25 calls the text starts at index 5.
    for (size_t i = calls_.size() > 20 ? calls_.size() - 20 : 0; i < calls_.size(); ++i)
        text += std::string(" ") + calls_[i].kind + host::describePoint(calls_[i].point);
    return text;
}

} // namespace client_tests
