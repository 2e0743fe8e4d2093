#include "platform/background_work.h"

#include "platform/win32-gui/window_records.h"

#include <windows.h>

#include <exception>
#include <thread>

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

}  // namespace

bool WorkIsRunning() { return runningStop != nullptr; }

void RequestWorkStop()
{
    if (runningStop != nullptr)
        runningStop->store(true);
}

// Only the button that started the work is disabled: a disabled top-level
// window could not be closed.
void RunWhileResponsive(const std::function<void(const std::atomic<bool>& stopRequested)>& work)
{
    std::atomic<bool> stop{false};
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (done == nullptr) {
        work(stop);
        return;
    }
    std::exception_ptr failure;
    std::thread worker([&] {
        try {
            work(stop);
        } catch (...) {
            failure = std::current_exception();
        }
        SetEvent(done);
    });

    std::atomic<bool>* outer = runningStop;
    runningStop = &stop;
    HWND button = ClickedButton();
    bool hadFocus = button != nullptr && GetFocus() == button;
    if (button != nullptr)
        EnableWindow(button, FALSE);
    HCURSOR cursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));

    bool quit = false;
    WPARAM exitCode = 0;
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
    worker.join();
    CloseHandle(done);

    runningStop = outer;
    if (button != nullptr) {
        EnableWindow(button, TRUE);
        if (hadFocus && GetFocus() == nullptr)
            SetFocus(button);
    }
    SetCursor(cursor);
    if (quit)
        PostQuitMessage(static_cast<int>(exitCode));
    if (failure)
        std::rethrow_exception(failure);
}
