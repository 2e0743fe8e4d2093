#include "platform/forms.h"

#include "platform/threads.h"
#include "platform/win32-gui/window_records.h"

#include <windows.h>

namespace {

// The stop flag of the work the interface thread waits for, if any.
std::atomic<bool>* runningStop = nullptr;

// Keys and clicks in the windows' client areas are dropped; the title bar,
// the frame and Alt+F4 keep working, so the window can still be moved and
// closed.
bool IsUserInput(const MSG& message)
{
    bool key = message.message >= WM_KEYFIRST && message.message <= WM_KEYLAST && message.message != WM_SYSKEYDOWN &&
               message.message != WM_SYSKEYUP && message.message != WM_SYSCHAR;
    bool mouse = message.message >= WM_MOUSEFIRST && message.message <= WM_MOUSELAST;
    return key || mouse;
}

// The window while work runs: the button that started it disabled (only
// the button: a disabled top-level window could not be closed), the busy
// cursor, and WM_CLOSE turned into a stop request.
class BusyWindow {
public:
    explicit BusyWindow(std::atomic<bool>& stop)
        : outer_(runningStop), button_(ClickedButton()), hadFocus_(button_ != nullptr && GetFocus() == button_)
    {
        runningStop = &stop;
        if (button_ != nullptr)
            EnableWindow(button_, FALSE);
        cursor_ = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
    }
    BusyWindow(const BusyWindow&) = delete;
    BusyWindow& operator=(const BusyWindow&) = delete;
    ~BusyWindow()
    {
        runningStop = outer_;
        if (button_ != nullptr) {
            EnableWindow(button_, TRUE);
            if (hadFocus_ && GetFocus() == nullptr)
                SetFocus(button_);
        }
        SetCursor(cursor_);
    }

private:
    std::atomic<bool>* outer_;
    HWND button_;
    bool hadFocus_;
    HCURSOR cursor_ = nullptr;
};

}  // namespace

bool WorkIsRunning() { return runningStop != nullptr; }

void RequestWorkStop()
{
    if (runningStop != nullptr)
        runningStop->store(true);
}

void RunWhileResponsive(const std::function<void(const std::atomic<bool>& stopRequested)>& work)
{
    std::atomic<bool> stop{false};
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
        work(stop);
        return;
    }
    bool quit = false;
    WPARAM exitCode = 0;
    WorkerCall worker([&] { work(stop); }, [done] { SetEvent(done); });
    {
        // Busy before the work starts, until it has ended.
        BusyWindow busy(stop);
        if (!worker.Start()) {
            CloseHandle(done);
            work(stop);  // no thread to be had: the window waits, as it must
            return;
        }
        while (MsgWaitForMultipleObjectsEx(1, &done, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE) != WAIT_OBJECT_0) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                if (message.message == WM_QUIT) {
                    quit = true;
                    exitCode = message.wParam;
                } else if (!IsUserInput(message)) {
                    TranslateMessage(&message);
                    DispatchMessageW(&message);
                }
            }
        }
        worker.Join();
        CloseHandle(done);
    }
    if (quit)
        PostQuitMessage(static_cast<int>(exitCode));
    worker.RethrowFailure();
}
