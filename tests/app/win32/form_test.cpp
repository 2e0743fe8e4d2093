// The Win32 widget half inside its own process: a handler's exception is
// shown and the loop goes on, layouts that name what the form lacks are
// refused, the layout's font is the window's, and the busy wait keeps the
// window alive and closable while its work runs.

#include "app/main_form.h"
#include "platform/forms.h"
#include "platform/run_time.h"
#include "platform/win32-gui/win32_window.h"

#include "tests/app/small_form.h"

#include <windows.h>
#include <richedit.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Converts in two passes: the first call has no buffer and only returns the byte count, the second
// fills a string of that size. The length is passed explicitly, so no terminating null is counted:
// a lone é is one wide character and gives two bytes. Empty input yields a count of 0 and an empty
// string.
std::string Utf8(const std::wstring& wide)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// Runs the thread's messages until condition holds. The deadline only
// turns a wait that never ends into a failure; nothing here is timed.
void PumpUntil(const std::function<bool()>& condition)
{
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (!condition()) {
        if (GetTickCount64() > deadline)
            throw std::runtime_error("gave up waiting");
        MSG message;
        // Empties the queue before the condition is tested again. The null window filter takes
        // messages for every window of this thread, and for no other thread.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // A message just dispatched may have met the condition, so it is tested again before
        // sleeping. The 5 ms limit matters because a condition can also change without any message
        // arriving.
        if (!condition())
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
}

// Answers every message box this process shows, from a thread of its own,
// keeping "title: text" of each.
class MessageBoxAnswerer {
public:
    MessageBoxAnswerer() : thread_([this] { Run(); }) {}
    ~MessageBoxAnswerer()
    {
        // Must be set before the join, or Run would never leave its loop and the join would never
        // return.
        done_ = true;
        thread_.join();
    }

    std::vector<std::string> Shown()
    {
        std::lock_guard lock(mutex_);
        return shown_;
    }

private:
    // Called by EnumWindows for each top-level window. FALSE ends the search at the first visible
    // dialog of this process (#32770 is the system's dialog class); data points to the caller's
    // handle, which stays null when nothing matches.
    static BOOL CALLBACK Find(HWND window, LPARAM data)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t className[16] = {};
        GetClassNameW(window, className, 16);
        if (process == GetCurrentProcessId() && IsWindowVisible(window) && std::wstring(className) == L"#32770") {
            *reinterpret_cast<HWND*>(data) = window;
            return FALSE;
        }
        return TRUE;
    }

    void Run()
    {
        while (!done_) {
            HWND box = nullptr;
            EnumWindows(Find, reinterpret_cast<LPARAM>(&box));
            // An answered box can stay visible until its own thread handles the posted command, so
            // the last handle is remembered to keep one box from being recorded twice.
            if (box == nullptr || box == last_) {
                Sleep(5);
                continue;
            }
            last_ = box;
            constexpr int MessageTextId = 0xFFFF;
            std::wstring title = WindowText(box);
            std::wstring text = WindowText(GetDlgItem(box, MessageTextId));
            {
                std::lock_guard lock(mutex_);
                shown_.push_back(Utf8(title) + ": " + Utf8(text));
            }
            // Posted only after the text is stored, so once the box has closed, Shown already
            // includes it.
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
    }

    std::atomic<bool> done_{false};
    HWND last_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> shown_;
    // Declared last, so the flag, handle, mutex and list are initialised before Run starts using
    // them.
    std::thread thread_;
};

HWND Window(const TControl* control) { return Win32Window(control->Widget()); }

class FormTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Comes first because the next line reaches the object through the global Application
        // pointer.
        application_ = new TApplication;
        Application->Initialize();
    }
    static void TearDownTestSuite() { delete application_; }

    static TApplication* application_;
};

TApplication* FormTest::application_ = nullptr;

TEST_F(FormTest, ShowsAHandlersExceptionTitledWithTheProgramsNameAndKeepsWorking)
{
    SmallForm small(SmallLayout());
    small.Show();
    // Must be running before the clicks: SendMessageW returns only when the handler and its modal
    // box are done, and this thread cannot answer the box itself.
    MessageBoxAnswerer answerer;
    SendMessageW(Window(small.Button), BM_CLICK, 0, 0);
    SendMessageW(Window(small.Button), BM_CLICK, 0, 0);
    const std::string expected = "form_test: Erreur évitée";
    EXPECT_EQ(answerer.Shown(), (std::vector<std::string>{expected, expected}));
}

TEST_F(FormTest, RefusesALayoutThatNamesWhatTheFormLacks)
{
    // Each row misspells one name and keeps the other valid, so only that name can cause the
    // refusal. "Buton" does not occur inside "Button", so an error quoting just the correct name
    // would not pass.
    const struct {
        const char* name;
        std::string layout;
        const char* named;
    } rows[] = {
        {"misspelt handler", SmallLayout("ButonClick"), "ButonClick"},
        {"misspelt component", SmallLayout("ButtonClick", "Buton"), "Buton"},
    };
    for (const auto& row : rows) {
        try {
            SmallForm form(row.layout);
            ADD_FAILURE() << row.name << ": the form was built";
        } catch (const Exception& error) {
            EXPECT_NE(std::string(error.what()).find(row.named), std::string::npos) << row.name << ": " << error.what();
        }
    }
}

TEST_F(FormTest, TakesTheFontOfTheStoredLayout)
{
    TCForm form;
    auto font = reinterpret_cast<HFONT>(SendMessageW(Win32Window(form.Widget()), WM_GETFONT, 0, 0));
    LOGFONTW description{};
    ASSERT_NE(GetObjectW(font, sizeof description, &description), 0);
    EXPECT_EQ(Utf8(description.lfFaceName), "MS Sans Serif");
    // A negative height means character height in pixels, scaled from 96 dpi: -11 there, and -17
    // at 144, since MulDiv rounds -16.5 away from zero.
    EXPECT_EQ(description.lfHeight, MulDiv(-11, static_cast<int>(GetDpiForWindow(Win32Window(form.Widget()))), 96));
    // Compares handles, so the button must share the form's font, not merely have an equal one.
    EXPECT_EQ(SendMessageW(Window(form.CompareButton), WM_GETFONT, 0, 0), reinterpret_cast<LRESULT>(font));
}

// The report's text sits a few pixels inside the pane's border, and with
// more lines than fit, the pane ends on the last line whole and shows no
// line cut through at its top, at any dpi the form is moved to.
TEST_F(FormTest, ReportPaneShowsWholeLinesInsideAMargin)
{
    for (UINT dpi : {96u, 144u}) {
        SCOPED_TRACE(dpi);
        TCForm form;
        form.Show();
        HWND window = Win32Window(form.Widget());
        if (dpi != GetDpiForWindow(window)) {
            RECT frame{};
            GetWindowRect(window, &frame);
            frame.right = frame.left + MulDiv(frame.right - frame.left, static_cast<int>(dpi), 96);
            frame.bottom = frame.top + MulDiv(frame.bottom - frame.top, static_cast<int>(dpi), 96);
            // Carries the new dpi in both halves of wParam and the suggested frame in lParam. It
            // is sent, not posted, so the form has handled it before the pane is measured.
            SendMessageW(window, WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&frame));
        }
        HWND pane = Window(form.CRichEdit);
        // Asks afresh on every call, because a line's position changes as the pane scrolls; lines
        // above the view have a negative y.
        auto topLeftOf = [pane](int line) {
            POINTL point{};
            auto index = static_cast<LPARAM>(SendMessageW(pane, EM_LINEINDEX, static_cast<WPARAM>(line), 0));
            SendMessageW(pane, EM_POSFROMCHAR, reinterpret_cast<WPARAM>(&point), index);
            return point;
        };
        RECT client{};
        GetClientRect(pane, &client);
        RECT area{};
        SendMessageW(pane, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));

        form.CRichEdit->Lines->Add("Comparaison commenc\xE9" "e");
        form.CRichEdit->Lines->Add("Les octets 0 sont diff\xE9rents :97 <-> 98");
        // The margin is 3 pixels at 96 dpi and 5 at 144, where 4.5 is rounded up.
        EXPECT_GE(topLeftOf(0).x, MulDiv(3, static_cast<int>(dpi), 96));
        EXPECT_GE(topLeftOf(0).y, MulDiv(3, static_cast<int>(dpi), 96));
        EXPECT_LE(area.right, client.right - MulDiv(3, static_cast<int>(dpi), 96));
        const int lineHeight = topLeftOf(1).y - topLeftOf(0).y;
        // Stops the test here because the height is a divisor below.
        ASSERT_GT(lineHeight, 0);

        const int lines = 30;
        for (int i = 2; i < lines; ++i)
            form.CRichEdit->Lines->Add("Les octets " + IntToStr(i) + " sont diff\xE9rents :97 <-> 98");
        SendMessageW(pane, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&area));
        int first = static_cast<int>(SendMessageW(pane, EM_GETFIRSTVISIBLELINE, 0, 0));
        EXPECT_GT(first, 0);
        // The top line must start a whole number of lines from the area's top. With 16-pixel
        // lines, a start 5 pixels above it leaves -5 and fails.
        EXPECT_EQ((topLeftOf(first).y - area.top) % lineHeight, 0) << "the top line is cut through";
        EXPECT_GE(topLeftOf(lines - 1).y, area.top);
        EXPECT_LE(topLeftOf(lines - 1).y + lineHeight, area.bottom) << "the last line is cut off";
        EXPECT_LE(area.bottom, client.bottom);
    }
}

// The work runs until the window is closed; meanwhile its button is
// disabled and clicks are dropped, and the form closes once the handler
// has returned.
TEST_F(FormTest, ClosingDuringBusyWorkStopsItAndClosesAfterTheHandler)
{
    SmallForm small(SmallLayout());
    small.Show();
    HWND form = Win32Window(small.Widget());
    HWND button = Window(small.Button);
    std::atomic<bool> started{false};
    std::atomic<bool> buttonDisabledMeanwhile{false};
    int clicks = 0;
    bool stoppedBeforeReturn = false;
    small.onClick = [&] {
        ++clicks;
        RunWhileResponsive([&](const std::atomic<bool>& stopRequested) {
            buttonDisabledMeanwhile = !IsWindowEnabled(button);
            started = true;
            // Only a stop request ends this loop, so the handler's return shows that the request
            // reached the work.
            while (!stopRequested)
                std::this_thread::yield();
        });
        // Sampled after the work has ended but still inside the handler, when the close must not
        // have taken effect yet.
        stoppedBeforeReturn = IsWindowVisible(form) != FALSE;
    };
    // Plays the person at the window. It waits for the work to start, then posts the click ahead
    // of the close, so the click is handled while the handler is still busy.
    std::thread user([&] {
        while (!started)
            std::this_thread::yield();
        PostMessageW(button, WM_LBUTTONDOWN, MK_LBUTTON, 0);
        PostMessageW(button, WM_LBUTTONUP, 0, 0);
        PostMessageW(form, WM_CLOSE, 0, 0);
    });
    // Posted so that the handler runs from PumpUntil's loop; sending it would block here until the
    // work had stopped.
    PostMessageW(button, BM_CLICK, 0, 0);
    PumpUntil([&] { return clicks > 0 && !IsWindowVisible(form); });
    user.join();

    // Counts the BM_CLICK alone; 2 would mean the mouse click posted during the work got through.
    EXPECT_EQ(clicks, 1);
    EXPECT_TRUE(buttonDisabledMeanwhile);
    EXPECT_TRUE(stoppedBeforeReturn);
    EXPECT_TRUE(IsWindowEnabled(button));
}

}  // namespace
