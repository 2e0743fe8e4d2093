// The real comparer.exe, driven from another process through window
// messages, as a user and an automation client meet it: captions, geometry,
// focus and keys, the names a screen reader reads, both open dialogs
// answered as they come up, and the report read back from the pane.

#include "tests/compare/report_lines.h"

#include <windows.h>
#include <oleacc.h>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

std::wstring programPath;

std::wstring Wide(const std::string& utf8)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8(const std::wstring& wide)
{
    int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

// Waits until condition holds. The deadline only turns a wait that never
// ends into a failure that names it; nothing here is timed.
void WaitFor(const std::function<bool()>& condition, const char* what)
{
    const ULONGLONG deadline = GetTickCount64() + 30000;
    while (!condition()) {
        if (GetTickCount64() > deadline)
            throw std::runtime_error(std::string("gave up waiting for ") + what);
        Sleep(5);
    }
}

std::wstring TextOf(HWND window)
{
    // WM_GETTEXT is carried across processes, GetWindowText is not.
    auto length = SendMessageW(window, WM_GETTEXTLENGTH, 0, 0);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    length = SendMessageW(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

void SetTextOf(HWND window, const std::wstring& text)
{
    SendMessageW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

std::vector<std::wstring> LinesOf(HWND edit)
{
    std::wstring text = TextOf(edit);
    std::vector<std::wstring> lines;
    if (text.empty())
        return lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == L'\r' || text[i] == L'\n') {
            lines.push_back(text.substr(start, i - start));
            if (i + 1 < text.size() && text[i] == L'\r' && text[i + 1] == L'\n')
                ++i;
            start = i + 1;
        }
    }
    return lines;
}

// A folder of its own for one test, removed with everything in it.
class TempFolder {
public:
    TempFolder()
    {
        wchar_t base[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, base);
        path_ = std::wstring(base) + L"comparer-window-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                std::to_wstring(GetTickCount64());
        if (!CreateDirectoryW(path_.c_str(), nullptr))
            throw std::runtime_error("CreateDirectoryW failed");
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder()
    {
        for (const std::wstring& file : files_)
            DeleteFileW(file.c_str());
        RemoveDirectoryW(path_.c_str());
    }

    std::wstring Path(const std::wstring& name) const { return path_ + L"\\" + name; }

    std::wstring Write(const std::wstring& name, const std::string& bytes)
    {
        std::wstring file = Path(name);
        HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle == INVALID_HANDLE_VALUE)
            throw std::runtime_error("CreateFileW failed");
        DWORD written = 0;
        WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
        CloseHandle(handle);
        files_.push_back(file);
        return file;
    }

private:
    std::wstring path_;
    std::vector<std::wstring> files_;
};

struct FoundWindow {
    DWORD process;
    std::wstring className;
    HWND found = nullptr;
};

BOOL CALLBACK MatchWindow(HWND window, LPARAM data)
{
    auto* wanted = reinterpret_cast<FoundWindow*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == wanted->process && IsWindowVisible(window) && ClassOf(window) == wanted->className) {
        wanted->found = window;
        return FALSE;
    }
    return TRUE;
}

// A visible top-level window of the process, of that class, if any.
HWND TopWindow(DWORD process, const std::wstring& className)
{
    FoundWindow wanted{process, className};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&wanted));
    return wanted.found;
}

std::vector<HWND> ChildrenInZOrder(HWND parent)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

RECT ClientRectangleOf(HWND control)
{
    RECT rectangle;
    GetWindowRect(control, &rectangle);
    MapWindowPoints(nullptr, GetParent(control), reinterpret_cast<POINT*>(&rectangle), 2);
    return rectangle;
}

// One run of comparer.exe, closed at the end; the controls are found as an
// automation client finds them: by class, and the edit lines by the label
// just ahead of each.
class Program {
public:
    Program()
    {
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        std::wstring commandLine = L"\"" + programPath + L"\"";
        if (!CreateProcessW(programPath.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process_))
            throw std::runtime_error("comparer.exe did not start");
        try {
            FindControls();
        } catch (...) {
            TerminateProcess(process_.hProcess, 1);
            Close();
            throw;
        }
    }
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

    ~Program()
    {
        PostMessageW(form, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(process_.hProcess, 30000) != WAIT_OBJECT_0)
            TerminateProcess(process_.hProcess, 1);
        Close();
    }

    DWORD ExitCode() const
    {
        DWORD code = STILL_ACTIVE;
        GetExitCodeProcess(process_.hProcess, &code);
        return code;
    }

    HWND Focus() const
    {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        GetGUIThreadInfo(process_.dwThreadId, &info);
        return info.hwndFocus;
    }

    // Whatever the click started, the program is back in its loop and
    // no dialog is open. (A comparison runs with the button disabled; it may
    // also not have started yet, which only its end line tells.)
    void Settle() const
    {
        WaitFor([this] { return OpenDialog() == nullptr && IsWindowEnabled(form) && IsWindowEnabled(button); },
                "the command to end");
        SendMessageW(form, WM_NULL, 0, 0);
    }

    HWND OpenDialog() const { return TopWindow(process_.dwProcessId, L"#32770"); }

    // The next open dialog to come up that is not previous.
    HWND NextDialog(HWND previous) const
    {
        HWND dialog = nullptr;
        WaitFor([&] {
            dialog = OpenDialog();
            return dialog != nullptr && dialog != previous && IsWindowEnabled(dialog);
        }, "an open dialog");
        return dialog;
    }

    HWND form = nullptr;
    HWND button = nullptr;
    HWND report = nullptr;
    HWND firstLine = nullptr;
    HWND secondLine = nullptr;
    HWND firstLabel = nullptr;
    HWND secondLabel = nullptr;

private:
    void FindControls()
    {
        WaitFor([this] { return (form = TopWindow(process_.dwProcessId, L"ComparerForm")) != nullptr; },
                "the window to come up");
        for (HWND child : ChildrenInZOrder(form)) {
            std::wstring className = ClassOf(child);
            if (className == L"Button")
                button = child;
            else if (className == L"RichEdit20W")
                report = child;
            else if (className == L"Edit")
                (firstLine == nullptr ? firstLine : secondLine) = child;
            else if (className == L"Static")
                (firstLabel == nullptr ? firstLabel : secondLabel) = child;
        }
        if (button == nullptr || report == nullptr || secondLine == nullptr || secondLabel == nullptr)
            throw std::runtime_error("the window lacks a control");
        WaitFor([this] { return Focus() == button; }, "the focus on the button");
    }

    void Close()
    {
        WaitForSingleObject(process_.hProcess, INFINITE);
        CloseHandle(process_.hThread);
        CloseHandle(process_.hProcess);
    }

    PROCESS_INFORMATION process_{};
};

// The file name box of the open dialog: the edit of its name combo box.
HWND NameBox(HWND dialog)
{
    constexpr int NameComboId = 0x47C;
    constexpr int NameEditId = 0x480;
    HWND combo = GetDlgItem(dialog, NameComboId);
    if (combo != nullptr) {
        if (HWND edit = FindWindowExW(combo, nullptr, L"Edit", nullptr))
            return edit;
        return combo;
    }
    return GetDlgItem(dialog, NameEditId);
}

// Answers the open dialogs as they come up: a path is typed into the name
// box and confirmed, nullopt cancels. Returns what each dialog showed.
struct Shown {
    std::vector<std::wstring> titles;
    std::vector<std::wstring> initialNames;
};

Shown Answer(const Program& program, const std::vector<std::optional<std::wstring>>& answers)
{
    Shown shown;
    HWND previous = nullptr;
    for (const auto& answer : answers) {
        HWND dialog = program.NextDialog(previous);
        HWND nameBox = NameBox(dialog);
        shown.titles.push_back(TextOf(dialog));
        shown.initialNames.push_back(TextOf(nameBox));
        if (answer)
            SetTextOf(nameBox, *answer);
        int command = answer ? IDOK : IDCANCEL;
        PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(command, BN_CLICKED), reinterpret_cast<LPARAM>(GetDlgItem(dialog, command)));
        WaitFor([&] { return !IsWindow(dialog) || !IsWindowVisible(dialog); }, "the dialog to close");
        previous = dialog;
    }
    program.Settle();
    return shown;
}

void Click(const Program& program) { PostMessageW(program.button, BM_CLICK, 0, 0); }

// A start or end line: its text, then the time. The texts hold no
// character that a pattern reads as more than itself.
std::wregex TimedLine(const std::string& text)
{
    return std::wregex(L"^" + Wide(text) + L"\\d{1,2}:\\d\\d:\\d\\d.*");
}

TEST(Window, StartsWithTheFrenchCaptionsAndEmptyLines)
{
    Program program;
    const struct {
        const char* control;
        HWND window;
        const wchar_t* caption;
    } rows[] = {
        {"CompareButton", program.button, L"Comparer"},
        {"FirstFile", program.firstLabel, L"Premier fichier"},
        {"SecondFile", program.secondLabel, L"Deuxième fichier"},
        {"DisplayLine1", program.firstLine, L""},
        {"DisplayLine2", program.secondLine, L""},
        {"CRichEdit", program.report, L""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Utf8(TextOf(row.window)), Utf8(row.caption)) << row.control;
    EXPECT_EQ(Utf8(TextOf(program.form)).rfind("Compare deux fichiers - ", 0), 0u) << Utf8(TextOf(program.form));
    EXPECT_EQ(program.Focus(), program.button);
}

TEST(Window, HasTheLayoutsGeometryAndAFixedFrame)
{
    Program program;
    UINT dpi = GetDpiForWindow(program.form);
    auto scaled = [dpi](int left, int top, int width, int height) {
        auto s = [dpi](int value) { return MulDiv(value, static_cast<int>(dpi), 96); };
        return RECT{s(left), s(top), s(left) + s(width), s(top) + s(height)};
    };
    RECT client;
    GetClientRect(program.form, &client);
    EXPECT_EQ(client.right, scaled(0, 0, 662, 300).right);
    EXPECT_EQ(client.bottom, scaled(0, 0, 662, 300).bottom);

    auto style = static_cast<DWORD>(GetWindowLongPtrW(program.form, GWL_STYLE));
    EXPECT_TRUE(style & WS_MINIMIZEBOX);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & WS_MAXIMIZEBOX);
    EXPECT_FALSE(style & WS_THICKFRAME);

    // Centred on the work area.
    RECT frame;
    GetWindowRect(program.form, &frame);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(program.form, MONITOR_DEFAULTTOPRIMARY), &monitor);
    EXPECT_LE(std::abs((frame.left + frame.right) - (monitor.rcWork.left + monitor.rcWork.right)), 2);
    EXPECT_LE(std::abs((frame.top + frame.bottom) - (monitor.rcWork.top + monitor.rcWork.bottom)), 2);

    const struct {
        const char* control;
        HWND window;
        RECT expected;
    } rows[] = {
        {"CompareButton", program.button, scaled(24, 8, 177, 41)},
        {"DisplayLine1", program.firstLine, scaled(104, 62, 529, 21)},
        {"DisplayLine2", program.secondLine, scaled(104, 94, 529, 21)},
        {"CRichEdit", program.report, scaled(24, 128, 609, 145)},
    };
    for (const auto& row : rows) {
        RECT actual = ClientRectangleOf(row.window);
        EXPECT_TRUE(EqualRect(&actual, &row.expected))
            << row.control << ": " << actual.left << "," << actual.top << " " << actual.right - actual.left << "x"
            << actual.bottom - actual.top;
    }
    EXPECT_TRUE(GetWindowLongPtrW(program.report, GWL_STYLE) & WS_VSCROLL);

    // Each label is sized to its caption and ends before its path line.
    const struct {
        const char* label;
        HWND window;
        int top;
    } labels[] = {{"FirstFile", program.firstLabel, 64}, {"SecondFile", program.secondLabel, 96}};
    for (const auto& row : labels) {
        RECT actual = ClientRectangleOf(row.window);
        RECT expected = scaled(24, row.top, 0, 13);
        EXPECT_EQ(actual.left, expected.left) << row.label;
        EXPECT_EQ(actual.top, expected.top) << row.label;
        EXPECT_EQ(actual.bottom, expected.bottom) << row.label;
        EXPECT_GT(actual.right, actual.left + 40) << row.label;
        EXPECT_LE(actual.right, scaled(104, 0, 0, 0).left) << row.label;
        EXPECT_FALSE(GetWindowLongPtrW(row.window, GWL_STYLE) & WS_TABSTOP) << row.label;
    }
    // A screen reader names an edit line after the label just ahead of it.
    EXPECT_EQ(GetWindow(program.firstLine, GW_HWNDPREV), program.firstLabel);
    EXPECT_EQ(GetWindow(program.secondLine, GW_HWNDPREV), program.secondLabel);
}

TEST(Window, TabMovesThroughTheControlsInOrderAndEnterAndSpacePress)
{
    Program program;
    for (HWND next : {program.report, program.firstLine, program.secondLine, program.button}) {
        HWND focus = program.Focus();
        PostMessageW(focus, WM_KEYDOWN, VK_TAB, 0);
        PostMessageW(focus, WM_KEYUP, VK_TAB, 0xC0000000);
        WaitFor([&] { return program.Focus() != focus; }, "Tab to move the focus");
        EXPECT_EQ(program.Focus(), next) << Utf8(ClassOf(program.Focus()));
    }
    PostMessageW(program.button, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(Answer(program, {std::nullopt}).titles.size(), 1u);
    PostMessageW(program.button, WM_KEYDOWN, VK_SPACE, 0);
    PostMessageW(program.button, WM_KEYUP, VK_SPACE, 0xC0000000);
    EXPECT_EQ(Answer(program, {std::nullopt}).titles.size(), 1u);
}

// A COM apartment for this thread, as an accessibility client needs.
struct ComApartment {
    ComApartment()
    {
        if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)))
            throw std::runtime_error("CoInitializeEx failed");
    }
    ~ComApartment() { CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

using AccessibleText = HRESULT (STDMETHODCALLTYPE IAccessible::*)(VARIANT, BSTR*);

// A text the system's accessibility gives a window's client, as a screen
// reader reads it (its name, its description); nullopt when it gives none.
std::optional<std::wstring> AccessibleTextOf(HWND window, AccessibleText which)
{
    IAccessible* accessible = nullptr;
    if (FAILED(AccessibleObjectFromWindow(window, static_cast<DWORD>(OBJID_CLIENT), __uuidof(IAccessible),
                                          reinterpret_cast<void**>(&accessible))))
        throw std::runtime_error("no accessible object for a window");
    VARIANT self;
    VariantInit(&self);
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR text = nullptr;
    HRESULT result = (accessible->*which)(self, &text);
    accessible->Release();
    if (result != S_OK || text == nullptr)
        return std::nullopt;
    std::wstring copy(text, SysStringLen(text));
    SysFreeString(text);
    return copy;
}

std::optional<std::wstring> AccessibleNameOf(HWND window) { return AccessibleTextOf(window, &IAccessible::get_accName); }

// The report cases through the window: both dialogs answered with typed
// paths, the paths shown, the report framed by its start and end lines.
struct ReportCase {
    const char* name;
    std::wstring firstName;
    std::string firstBytes;
    std::string secondBytes;
    bool createFirst;
    Lines between;  // the lines between start and end, in UTF-8
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class ReportThroughTheWindow : public testing::TestWithParam<ReportCase> {};

Lines TenDifferences()
{
    Lines lines{SizesDiffer()};
    for (int offset = 0; offset < 10; ++offset)
        lines.push_back(DifferenceLine(offset, 'a', 'b'));
    lines.push_back(Stopped());
    return lines;
}

TEST_P(ReportThroughTheWindow, FillsThePane)
{
    const ReportCase& row = GetParam();
    ComApartment apartment;
    TempFolder folder;
    std::wstring first = row.createFirst ? folder.Write(row.firstName, row.firstBytes) : folder.Path(row.firstName);
    std::wstring second = folder.Write(L"second", row.secondBytes);
    Program program;
    // What was typed into the path lines is overwritten before use.
    SetTextOf(program.firstLine, L"C:\\typed\\by\\hand");

    Click(program);
    Shown shown = Answer(program, {first, second});

    EXPECT_EQ(shown.titles, (std::vector<std::wstring>{Wide(FirstFileTitle()), Wide(SecondFileTitle())}));
    EXPECT_EQ(shown.initialNames, (std::vector<std::wstring>{L"*.*", L"*.*"}));
    EXPECT_EQ(Utf8(TextOf(program.firstLine)), Utf8(first));
    EXPECT_EQ(Utf8(TextOf(program.secondLine)), Utf8(second));
    // The comparison runs beside the window: its lines come with the end line.
    WaitFor([&] {
        std::vector<std::wstring> lines = LinesOf(program.report);
        return !lines.empty() && std::regex_match(lines.back(), TimedLine(EndedAt()));
    }, "the end line");
    std::vector<std::wstring> report = LinesOf(program.report);
    ASSERT_EQ(report.size(), row.between.size() + 2);
    EXPECT_TRUE(std::regex_match(report.front(), TimedLine(StartedAt()))) << Utf8(report.front());
    EXPECT_TRUE(std::regex_match(report.back(), TimedLine(EndedAt()))) << Utf8(report.back());
    for (std::size_t i = 0; i < row.between.size(); ++i)
        EXPECT_EQ(Utf8(report[i + 1]), row.between[i]) << "line " << i + 1;
    // A screen reader reads the rest of the report after its start line,
    // as a sighted user sees it, in the button's description.
    std::wstring outcome;
    for (std::size_t i = 1; i < report.size(); ++i)
        outcome += (i > 1 ? L"\n" : L"") + report[i];
    WaitFor([&] { return AccessibleTextOf(program.button, &IAccessible::get_accDescription) == outcome; },
            "the outcome in the button's description");
    EXPECT_EQ(program.Focus(), program.button) << Utf8(ClassOf(program.Focus()));
}

INSTANTIATE_TEST_SUITE_P(
    Window, ReportThroughTheWindow,
    testing::Values(ReportCase{"IdenticalFiles", L"a.bin", "same bytes", "same bytes", true,
                               {Identical()}},
                    ReportCase{"TenDifferencesAfterTheSizeLine", L"first", std::string(20, 'a'), std::string(30, 'b'),
                               true, TenDifferences()},
                    ReportCase{"NameOutsideWindows1252", L"Ωmega é €", "x", "y", true,
                               {DifferenceLine(0, 'x', 'y')}},
                    ReportCase{"TypedMissingFile", L"missing", "", "x", false, {}}),
    [](const testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// Runs one comparison of two small files through both dialogs, to its end line.
void CompareTwoFiles(const Program& program, TempFolder& folder)
{
    Shown shown = Answer(program, {folder.Write(L"first", "ab"), folder.Write(L"second", "ac")});
    ASSERT_EQ(shown.titles.size(), 2u);
    WaitFor([&] {
        std::vector<std::wstring> lines = LinesOf(program.report);
        return !lines.empty() && std::regex_match(lines.back(), TimedLine(EndedAt()));
    }, "the end line");
    // Whatever the window does once the end line is in has been done.
    SendMessageW(program.form, WM_NULL, 0, 0);
}

// However a run was started, the button has the focus when it has ended,
// so that the next Return or Space starts the next one.
struct RunStart {
    const char* name;
    void (*start)(const Program& program);
};

void PrintTo(const RunStart& start, std::ostream* out) { *out << start.name; }

class FocusAfterARun : public testing::TestWithParam<RunStart> {};

TEST_P(FocusAfterARun, IsOnTheButton)
{
    TempFolder folder;
    Program program;
    GetParam().start(program);
    CompareTwoFiles(program, folder);
    EXPECT_EQ(program.Focus(), program.button) << Utf8(ClassOf(program.Focus()));
}

INSTANTIATE_TEST_SUITE_P(
    Window, FocusAfterARun,
    testing::Values(RunStart{"Return",
                             [](const Program& program) {
                                 PostMessageW(program.button, WM_KEYDOWN, VK_RETURN, 0);
                             }},
                    RunStart{"Space",
                             [](const Program& program) {
                                 PostMessageW(program.button, WM_KEYDOWN, VK_SPACE, 0);
                                 PostMessageW(program.button, WM_KEYUP, VK_SPACE, 0xC0000000);
                             }},
                    // From the report pane, which the click takes the focus from.
                    RunStart{"Click",
                             [](const Program& program) {
                                 PostMessageW(program.button, WM_KEYDOWN, VK_TAB, 0);
                                 PostMessageW(program.button, WM_KEYUP, VK_TAB, 0xC0000000);
                                 WaitFor([&] { return program.Focus() == program.report; }, "the focus on the pane");
                                 PostMessageW(program.button, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
                                 PostMessageW(program.button, WM_LBUTTONUP, 0, MAKELPARAM(5, 5));
                             }}),
    [](const testing::TestParamInfo<RunStart>& info) { return std::string(info.param.name); });

// The layout's names are the program's own identifiers: no window text and
// no accessible name of the window is one, before a run or after it. The
// button is named by its caption, each path line by its label, and the
// report pane by its own text.
TEST(Window, NoWindowTextOrAccessibleNameIsAComponentsName)
{
    const std::set<std::wstring> layoutNames{L"CForm",       L"TCForm",       L"CRichEdit",
                                             L"CompareButton", L"DisplayLine1", L"DisplayLine2",
                                             L"COpenDialog", L"FirstFile",    L"SecondFile"};
    ComApartment apartment;
    {
        TempFolder folder;
        Program program;
        EXPECT_EQ(AccessibleNameOf(program.button), std::optional<std::wstring>(L"Comparer"));
        EXPECT_EQ(AccessibleNameOf(program.firstLine), std::optional<std::wstring>(L"Premier fichier"));
        EXPECT_EQ(AccessibleNameOf(program.secondLine), std::optional<std::wstring>(L"Deuxième fichier"));
        EXPECT_EQ(AccessibleNameOf(program.report), std::optional<std::wstring>(L"Rapport"));

        auto expectNoComponentsName = [&](const char* moment) {
            std::vector<HWND> windows = ChildrenInZOrder(program.form);
            windows.push_back(program.form);
            for (HWND window : windows) {
                std::string where = Utf8(ClassOf(window)) + " " + moment;
                EXPECT_EQ(layoutNames.count(TextOf(window)), 0u) << where << ": " << Utf8(TextOf(window));
                std::optional<std::wstring> name = AccessibleNameOf(window);
                EXPECT_EQ(layoutNames.count(name.value_or(L"")), 0u) << where << ": " << Utf8(name.value_or(L""));
            }
        };
        expectNoComponentsName("before a run");
        Click(program);
        CompareTwoFiles(program, folder);
        expectNoComponentsName("after a run");
    }
}

TEST(Window, CancellingLeavesWhatWasThere)
{
    TempFolder folder;
    std::wstring first = folder.Write(L"first", "x");
    Program program;
    SetTextOf(program.firstLine, L"old first");
    SetTextOf(program.secondLine, L"old second");
    SetTextOf(program.report, L"old report");

    Click(program);
    EXPECT_EQ(Answer(program, {std::nullopt}).titles.size(), 1u);
    EXPECT_EQ(TextOf(program.firstLine), L"old first");
    EXPECT_EQ(LinesOf(program.report), std::vector<std::wstring>{L"old report"});

    Click(program);
    EXPECT_EQ(Answer(program, {first, std::nullopt}).titles.size(), 2u);
    EXPECT_EQ(Utf8(TextOf(program.firstLine)), Utf8(first));
    EXPECT_EQ(TextOf(program.secondLine), L"old second");
    EXPECT_EQ(LinesOf(program.report), std::vector<std::wstring>{L"old report"});
}

TEST(Window, ClosingEndsTheProgramWithCodeZero)
{
    DWORD code = STILL_ACTIVE;
    {
        Program program;
        PostMessageW(program.form, WM_SYSCOMMAND, SC_CLOSE, 0);
        WaitFor([&] { return program.ExitCode() != STILL_ACTIVE; }, "the program to end");
        code = program.ExitCode();
    }
    EXPECT_EQ(code, 0u);
}

}  // namespace

// The program to drive comes as the one argument, a Unix path under Wine.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_test PATH-TO-COMPARER.EXE\n");
        return 2;
    }
    programPath = Wide(argv[1]);
    if (!programPath.empty() && programPath.front() == L'/') {
        for (wchar_t& c : programPath)
            c = c == L'/' ? L'\\' : c;
        programPath.insert(0, L"Z:");
    }
    return RUN_ALL_TESTS();
}
