// The Windows window, in-process: its controls where the layout puts them,
// and its events reaching the form, over a form whose checks only record
// their calls. It needs a display, so it runs under Wine from the Wine
// whole-program harness (tests/e2e), which has one.
// clang-format off
#include <windows.h>  // before every other Windows header
#include <commctrl.h>
#include <winver.h>
// clang-format on
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/win/MainWindow.h"
#include "net/IdException.h"
#include "support/form/ExpectedHelp.h"
#include "support/form/SilentPeerForm.h"
#include "support/servers/UdpPeer.h"

namespace {

namespace fs = std::filesystem;

// Its checks are called on the run's worker.
class RecordingForm final : public TForm1 {
 public:
  using TForm1::TForm1;
  std::vector<std::string> Calls;
  std::function<void()> OnCall;  // may raise to end the run
  bool RunRealChecks = false;    // the form's own check after the record

  void checkTFTP(const std::string& host, const std::string& file) override {
    Record("tftp " + host);
    if (RunRealChecks) TForm1::checkTFTP(host, file);
  }
  void checkNTP(const std::string& host) override {
    Record("ntp " + host);
    if (RunRealChecks) TForm1::checkNTP(host);
  }
  void checkDNSprepare(const std::string& servers, const std::string& name) override {
    Record("dns " + servers);
    if (RunRealChecks) TForm1::checkDNSprepare(servers, name);
  }

 private:
  void Record(const std::string& call) {
    if (OnCall) OnCall();
    Calls.push_back(call);
  }
};

std::wstring Text(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

std::wstring PanelText(HWND statusBar, int panel) {
  wchar_t text[256] = {};
  SendMessageW(statusBar, SB_GETTEXTW, static_cast<WPARAM>(panel), reinterpret_cast<LPARAM>(text));
  return text;
}

std::wstring Wide(const std::string& utf8) {
  std::wstring wide(utf8.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                          static_cast<int>(wide.size()))));
  return wide;
}

// A control's rectangle in its parent's client coordinates.
RECT InParent(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(control), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

::testing::AssertionResult RectIs(const RECT& r, int left, int top, int width, int height) {
  if (r.left == left && r.top == top && r.right - r.left == width && r.bottom - r.top == height)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "at " << r.left << "," << r.top << " size " << r.right - r.left << "x"
         << r.bottom - r.top << "; expected " << left << "," << top << " size " << width << "x"
         << height;
}

// The DPI the test is run at: the harness sets Wine's LogPixels and names it
// in TOLVANE_TEST_DPI; 96 without it.
int TestDpi() {
  const char* dpi = std::getenv("TOLVANE_TEST_DPI");
  return dpi != nullptr ? std::atoi(dpi) : 96;
}

// n pixels of the layout at 96 DPI, at the test's DPI.
int S(int n) { return MulDiv(n, TestDpi(), 96); }

// Whether a button's caption fits it: its text in the button's own font, and
// the whole button as the control itself would size it to show all of it
// (for a radio button its circle and the gap before the text included).
::testing::AssertionResult CaptionFits(HWND button) {
  const std::wstring caption = Text(button);
  RECT r{};
  GetClientRect(button, &r);
  HDC dc = GetDC(button);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(button, WM_GETFONT, 0, 0)));
  SIZE text{};
  GetTextExtentPoint32W(dc, caption.c_str(), static_cast<int>(caption.size()), &text);
  SelectObject(dc, old);
  ReleaseDC(button, dc);
  SIZE ideal{};  // 0 x 0 asks for the width the control needs
  SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal));
  const auto failure = [&] {
    return ::testing::AssertionFailure()
           << "\"" << std::string(caption.begin(), caption.end()) << "\": text " << text.cx << "x"
           << text.cy << ", control wants " << ideal.cx << "x" << ideal.cy << ", has " << r.right
           << "x" << r.bottom;
  };
  if (text.cx == 0 || text.cx > r.right || text.cy > r.bottom) return failure();
  if (ideal.cx == 0 || ideal.cx > r.right) return failure();
  return ::testing::AssertionSuccess() << text.cx << " of " << r.right;
}

// A control's rectangle in the window's client coordinates.
RECT InWindow(HWND control) {
  RECT r{};
  GetWindowRect(control, &r);
  MapWindowPoints(HWND_DESKTOP, GetAncestor(control, GA_ROOT), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

bool Inside(const RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// What the window shows: the pixels of its client area, its controls'
// included, as they are on the screen.
class Picture {
 public:
  explicit Picture(HWND window) {
    RECT client{};
    GetClientRect(window, &client);
    Width = client.right;
    Height = client.bottom;
    HDC screen = GetDC(window);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = Width;
    info.bmiHeader.biHeight = -Height;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, Width, Height, screen, 0, 0, SRCCOPY);
    GdiFlush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    FPixels.assign(pixels, pixels + static_cast<std::size_t>(Width) * Height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(window, screen);
  }
  COLORREF At(int x, int y) const {
    const std::uint32_t p = FPixels[static_cast<std::size_t>(y) * Width + x];  // 0x00RRGGBB
    return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
  }
  // The columns of r in which some pixel differs from background: the
  // first and the last, or -1, -1.
  std::pair<int, int> DrawnColumns(const RECT& r, COLORREF background) const {
    std::pair<int, int> drawn{-1, -1};
    for (int x = r.left; x < r.right; ++x)
      for (int y = r.top; y < r.bottom; ++y)
        if (At(x, y) != background) {
          if (drawn.first < 0) drawn.first = x;
          drawn.second = x;
          break;
        }
    return drawn;
  }
  // The first pixel of area, row by row, that differs from background
  // outside the rectangles of controls.
  std::optional<POINT> DrawnOutside(const RECT& area, COLORREF background,
                                    std::initializer_list<RECT> controls) const {
    for (int y = area.top; y < area.bottom; ++y)
      for (int x = area.left; x < area.right; ++x)
        if (At(x, y) != background && std::none_of(controls.begin(), controls.end(),
                                                   [&](const RECT& r) { return Inside(r, x, y); }))
          return POINT{x, y};
    return std::nullopt;
  }
  bool operator==(const Picture&) const = default;

  int Width = 0;
  int Height = 0;

 private:
  std::vector<std::uint32_t> FPixels;
};

// The report as the RichEdit holds it, one line a paragraph.
std::vector<std::wstring> LogLines(HWND richEdit) {
  std::vector<std::wstring> lines;
  std::wstring line;
  for (wchar_t c : Text(richEdit)) {
    if (c == L'\n') continue;
    if (c == L'\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

// What an error box showed; it is closed as a user presses OK.
struct ErrorBox {
  bool Seen = false;
  std::wstring Title;
  std::wstring Text;
  std::wstring StatusBehind;
  std::wstring StartBehind;  // the run is over when the box is up
};
ErrorBox* Watched = nullptr;
HWND WatchedStatusBar = nullptr;
HWND WatchedStart = nullptr;

BOOL CALLBACK FindBoxText(HWND child, LPARAM box) {
  wchar_t className[32] = {};
  GetClassNameW(child, className, 32);
  const std::wstring text = Text(child);
  if (std::wstring(className) == L"Static" && !text.empty())
    reinterpret_cast<ErrorBox*>(box)->Text = text;
  return TRUE;
}

void CALLBACK CloseErrorBox(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND box = FindWindowW(L"#32770", nullptr);
  if (box == nullptr || Watched == nullptr || !IsWindowVisible(box)) return;
  KillTimer(nullptr, timer);
  Watched->Seen = true;
  Watched->Title = Text(box);
  EnumChildWindows(box, FindBoxText, reinterpret_cast<LPARAM>(Watched));
  Watched->StatusBehind = PanelText(WatchedStatusBar, 0);
  Watched->StartBehind = Text(WatchedStart);
  PostMessageW(box, WM_COMMAND, IDOK, 0);
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Dir = fs::temp_directory_path() / ("tolvane-wingui-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(Dir);
    Saved = fs::current_path();
  }
  void TearDown() override {
    // A run that a failed test left goes before its form.
    if (Window) Window->SetForm(nullptr);
    Form.reset();
    Window.reset();
    // The closed window asked its thread to quit; the next test's message
    // boxes must not take that for theirs.
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    fs::current_path(Saved);
    std::error_code ignored;
    fs::remove_all(Dir, ignored);
  }

  // The window over a recording form whose configuration file holds Ini;
  // start-up has run and the window is shown.
  void StartWith(const std::string& ini) {
    std::ofstream(Dir / "Tolvane.ini", std::ios::binary) << ini;
    Window = std::make_unique<MainWindow>(GetModuleHandleW(nullptr));
    const std::u8string exe = (Dir / "Tolvane.exe").u8string();
    Form = std::make_unique<RecordingForm>(*Window, std::string(exe.begin(), exe.end()));
    Window->SetForm(Form.get());
    Window->FormCreate();
    ShowWindow(Window->Handle(), SW_SHOWNORMAL);
    UpdateWindow(Window->Handle());
  }

  // Handles what is queued, as the program's message loop does (main.cpp),
  // the keyboard's part included.
  void Pump() {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (Window != nullptr && Window->TranslateKeys(message)) continue;
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  // Runs the message loop until done() or the time is up; whether done().
  bool PumpUntil(const std::function<bool()>& done, DWORD milliseconds = 10000) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (!done()) {
      if (GetTickCount64() >= end) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      Pump();
    }
    return true;
  }
  // Start clicked, and the run on its worker waited for.
  void ClickStartAndWait() {
    SendMessageW(Window->Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(PumpUntil([this] { return !Window->Running(); }));
  }

  // A key pressed in a control, as the keyboard sends it (repeat: the key
  // was already down), and handled.
  void Press(HWND control, WPARAM key, bool repeat = false) {
    const UINT scan = MapVirtualKeyW(static_cast<UINT>(key), MAPVK_VK_TO_VSC);
    PostMessageW(control, WM_KEYDOWN, key, (scan << 16) | (repeat ? 0x40000001 : 1));
    PostMessageW(control, WM_KEYUP, key, (scan << 16) | 0xC0000001);
    Pump();
  }

  fs::path Dir;
  fs::path Saved;
  std::unique_ptr<MainWindow> Window;
  std::unique_ptr<RecordingForm> Form;  // made after the window, gone before it
};

const char kProfiles[] = "[centrex]\r\nntp=127.0.0.1\r\n[connect]\r\ndns=127.0.0.2\r\n";

// The layout it was made for at 96 DPI; at any other DPI (Wine's LogPixels,
// see the harness) every position and size scaled to it, the window's own
// as far as the display has room, and each caption still fits its control.
TEST_F(WindowTest, OpensWithTheLayoutTheProgramWasMadeFor) {
  StartWith(kProfiles);
  HWND w = Window->Handle();
  HDC dc = GetDC(w);
  EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSY), TestDpi()) << "the DPI the window sees";
  ReleaseDC(w, dc);
  EXPECT_EQ(Text(w), L"Tolvane");
  // At its place, as far as the display's free area has room for it: the
  // whole frame is on it (at 144 and 192 DPI the display of the harness has
  // not room enough: 1024 lines).
  RECT outer{};
  GetWindowRect(w, &outer);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  ASSERT_TRUE(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTONEAREST), &monitor));
  const RECT& free = monitor.rcWork;
  const ScreenRect fitted =
      FitOnScreen({S(198), S(134), S(440), S(640)},
                  {free.left, free.top, free.right - free.left, free.bottom - free.top});
  EXPECT_TRUE(RectIs(outer, fitted.Left, fitted.Top, fitted.Width, fitted.Height));
  EXPECT_TRUE(outer.left >= free.left && outer.top >= free.top && outer.right <= free.right &&
              outer.bottom <= free.bottom);
  if (TestDpi() == 96) {
    EXPECT_TRUE(RectIs(outer, 198, 134, 440, 640));
  }
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(w, GWL_STYLE));
  EXPECT_FALSE(style & WS_MAXIMIZEBOX);
  EXPECT_TRUE(style & WS_MINIMIZEBOX);
  EXPECT_TRUE(style & WS_SYSMENU);
  EXPECT_TRUE(style & WS_THICKFRAME) << "the border stays sizeable";

  RECT client{};
  GetClientRect(w, &client);
  EXPECT_TRUE(RectIs(InParent(Window->ToolBar1), 0, 0, client.right, S(29)));
  EXPECT_EQ(Text(Window->Button1), L"Start");
  EXPECT_TRUE(RectIs(InParent(Window->Button1), 0, S(2), S(65), S(22)));
  EXPECT_EQ(Text(Window->rbtnCentrex), L"centrex");
  // The radio buttons meet at 297 and have 56 and 63 pixels at least; one
  // whose caption needs more grows away from the other (centrex into the
  // blank before it), so no caption is clipped.
  const RECT centrex = InParent(Window->rbtnCentrex);
  EXPECT_TRUE(RectIs(centrex, S(297) - (centrex.right - centrex.left), S(2),
                     std::max<int>(S(56), centrex.right - centrex.left), S(22)));
  EXPECT_GE(centrex.left, S(65)) << "not over Start";
  EXPECT_EQ(Text(Window->rbtnConnect), L"connect");
  const RECT connect = InParent(Window->rbtnConnect);
  EXPECT_TRUE(
      RectIs(connect, S(297), S(2), std::max<int>(S(63), connect.right - connect.left), S(22)));
  for (HWND button : {Window->Button1, Window->rbtnCentrex, Window->rbtnConnect})
    EXPECT_TRUE(CaptionFits(button));
  EXPECT_EQ(SendMessageW(Window->rbtnCentrex, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Window->rbtnConnect, BM_GETCHECK, 0, 0), BST_UNCHECKED);

  // The report fills the space between the bars: read-only, word wrap, a
  // vertical scroll bar only.
  EXPECT_TRUE(
      RectIs(InParent(Window->RichEdit1), 0, S(29), client.right, client.bottom - S(29) - S(19)));
  const auto logStyle = static_cast<DWORD>(GetWindowLongPtrW(Window->RichEdit1, GWL_STYLE));
  EXPECT_TRUE(logStyle & ES_READONLY);
  EXPECT_TRUE(logStyle & ES_MULTILINE);
  EXPECT_TRUE(logStyle & WS_VSCROLL);
  EXPECT_FALSE(logStyle & WS_HSCROLL);
  EXPECT_FALSE(logStyle & ES_AUTOHSCROLL);

  EXPECT_TRUE(RectIs(InParent(Window->StatusBar1), 0, client.bottom - S(19), client.right, S(19)));
  int parts[4] = {};
  EXPECT_EQ(SendMessageW(Window->StatusBar1, SB_GETPARTS, 4, reinterpret_cast<LPARAM>(parts)), 2);
  EXPECT_EQ(parts[0], S(100));
  EXPECT_EQ(PanelText(Window->StatusBar1, 0), L"");
  EXPECT_EQ(PanelText(Window->StatusBar1, 1), L"Brisca NGN Halvorik v1.0");

  // The help, in Czech.
  std::vector<std::wstring> help;
  for (const std::string& line : kHelp) help.push_back(Wide(line));
  EXPECT_EQ(LogLines(Window->RichEdit1), help);
}

TEST_F(WindowTest, StartRunsTheProfileOfTheCheckedRadioButton) {
  StartWith(kProfiles);
  SendMessageW(Window->rbtnConnect, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(Window->rbtnConnect, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Window->rbtnCentrex, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_TRUE(Form->rbtnConnect.Checked);
  EXPECT_FALSE(Form->rbtnCentrex.Checked);

  ClickStartAndWait();
  EXPECT_EQ(Form->Calls, std::vector<std::string>{"dns 127.0.0.2"});
  EXPECT_EQ(PanelText(Window->StatusBar1, 0), L"Finish...");
  EXPECT_EQ(LogLines(Window->RichEdit1), std::vector<std::wstring>{L""});

  SendMessageW(Window->rbtnCentrex, BM_CLICK, 0, 0);
  ClickStartAndWait();
  EXPECT_EQ(Form->Calls, (std::vector<std::string>{"dns 127.0.0.2", "ntp 127.0.0.1"}));
}

// The check runs on the worker and blocks there; what it wrote and the
// status of its repaint are on the screen meanwhile.
TEST_F(WindowTest, TheStatusAndTheLogAreShownWhileTheCheckBlocks) {
  StartWith(kProfiles);
  HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Form->OnCall = [&] {
    // What the check itself does before it blocks: a line, status, repaint.
    Form->RichEdit1.Add("written before the exchange");
    Form->StatusPanels[0].Text = "Checking NTP...";
    Window->Repaint();  // the form's screen, from the worker
    WaitForSingleObject(release, 10000);
  };
  SendMessageW(Window->Button1, BM_CLICK, 0, 0);
  EXPECT_TRUE(PumpUntil([&] {
    return PanelText(Window->StatusBar1, 0) == L"Checking NTP..." &&
           LogLines(Window->RichEdit1) == std::vector<std::wstring>{L"written before the exchange"};
  }));
  EXPECT_TRUE(Window->Running());
  SetEvent(release);
  EXPECT_TRUE(PumpUntil([this] { return !Window->Running(); }));
  EXPECT_EQ(PanelText(Window->StatusBar1, 0), L"Finish...");
  CloseHandle(release);
}

TEST_F(WindowTest, AClickOnEitherStatusPanelShowsTheHelp) {
  StartWith(kProfiles);
  for (int x : {50, 250}) {
    Form->RichEdit1.Clear();
    Form->RichEdit1.Add("a report");
    Window->Repaint();
    SendMessageW(Window->StatusBar1, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, 9));
    SendMessageW(Window->StatusBar1, WM_LBUTTONUP, 0, MAKELPARAM(x, 9));
    Pump();
    EXPECT_EQ(LogLines(Window->RichEdit1).size(), kHelp.size()) << "a click at x " << x;
  }
}

// Where its INI is, for a user told to edit it: the status bar's tool tip,
// over either panel, the path as it is (an "&" in it is no mnemonic).
TEST_F(WindowTest, TheStatusBarsToolTipNamesTheIni) {
  StartWith(kProfiles);
  HWND tip = Window->StatusBarTip;
  ASSERT_NE(tip, nullptr);
  EXPECT_TRUE(GetWindowLongPtrW(tip, GWL_STYLE) & TTS_NOPREFIX);
  EXPECT_EQ(SendMessageW(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  for (int x : {50, 250}) {
    TTHITTESTINFOW hit{};
    hit.hwnd = Window->StatusBar1;
    hit.pt = {x, 9};
    hit.ti.cbSize = sizeof hit.ti;
    ASSERT_TRUE(SendMessageW(tip, TTM_HITTESTW, 0, reinterpret_cast<LPARAM>(&hit)))
        << "no tool tip at x " << x;
    EXPECT_EQ(hit.ti.uId, reinterpret_cast<UINT_PTR>(Window->StatusBar1));
  }
  wchar_t text[INFOTIPSIZE] = {};
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.hwnd = Window->Handle();
  tool.uId = reinterpret_cast<UINT_PTR>(Window->StatusBar1);
  tool.lpszText = text;
  SendMessageW(tip, TTM_GETTEXTW, INFOTIPSIZE, reinterpret_cast<LPARAM>(&tool));
  EXPECT_EQ(std::wstring(text), (Dir / "Tolvane.ini").wstring());
}

// The tool bar shows Start and the two radio buttons, and nothing between
// them; each radio button's caption, and the focus frame around it, keeps
// clear room from the next control.
TEST_F(WindowTest, TheToolBarShowsItsControlsApartAndNothingElse) {
  StartWith(kProfiles);
  // The focus frame shows only once the keyboard has been used.
  SendMessageW(Window->Handle(), WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
  const RECT bar = InWindow(Window->ToolBar1);
  const RECT start = InWindow(Window->Button1);
  const RECT centrex = InWindow(Window->rbtnCentrex);
  const RECT connect = InWindow(Window->rbtnConnect);
  for (HWND focus : {Window->Button1, Window->rbtnCentrex, Window->rbtnConnect}) {
    SetFocus(focus);
    Pump();
    const Picture shot(Window->Handle());
    const COLORREF face = shot.At(bar.right - 2, (bar.top + bar.bottom) / 2);
    const std::wstring name = Text(focus);
    const std::string with = "with the focus in " + std::string(name.begin(), name.end());
    if (const auto stray = shot.DrawnOutside(bar, face, {start, centrex, connect}))
      ADD_FAILURE() << "drawn outside the controls at " << stray->x << "," << stray->y << " "
                    << with;
    const auto centrexDrawn = shot.DrawnColumns(centrex, face);
    const auto connectDrawn = shot.DrawnColumns(connect, face);
    EXPECT_GE(connectDrawn.first - centrexDrawn.second - 1, S(3))
        << "centrex drawn to " << centrexDrawn.second << ", connect from " << connectDrawn.first
        << " " << with;
    EXPECT_GE(centrexDrawn.first - start.right, S(3)) << with;
  }
}

// Ctrl+A and Ctrl+C reach the report only while it has the focus: its frame
// shows it then, in the highlight colour, and only then.
TEST_F(WindowTest, TheReportMarksWhenItHasTheFocus) {
  StartWith(kProfiles);
  const RECT r = InWindow(Window->RichEdit1);
  const COLORREF mark = GetSysColor(COLOR_HIGHLIGHT);
  const auto marked = [&] {
    Pump();
    const Picture shot(Window->Handle());
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    int sides = 0;
    for (const POINT& p :
         {POINT{r.left, y}, POINT{r.right - 1, y}, POINT{x, r.top}, POINT{x, r.bottom - 1}})
      sides += shot.At(p.x, p.y) == mark ? 1 : 0;
    return sides;
  };
  SetFocus(Window->Button1);
  EXPECT_EQ(marked(), 0) << "without the focus";
  SetFocus(Window->RichEdit1);
  EXPECT_EQ(marked(), 4) << "with the focus";
  Press(Window->RichEdit1, VK_TAB);  // on round to Start
  EXPECT_EQ(GetFocus(), Window->Button1);
  EXPECT_EQ(marked(), 0) << "once the focus has gone on";
}

// What the status bar shows after the window was made wider or narrower is
// what it paints afresh: no size grip left at the old width.
TEST_F(WindowTest, AResizeRepaintsTheStatusBar) {
  StartWith(kProfiles);
  Pump();
  for (int change : {S(100), -S(100)}) {
    RECT outer{};
    GetWindowRect(Window->Handle(), &outer);
    SetWindowPos(Window->Handle(), nullptr, 0, 0, outer.right - outer.left + change,
                 outer.bottom - outer.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    Pump();
    const Picture resized(Window->StatusBar1);
    RedrawWindow(Window->StatusBar1, nullptr, nullptr,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
    const Picture afresh(Window->StatusBar1);
    EXPECT_TRUE(resized == afresh) << "after a change of " << change << " pixels";
  }
}

// The keyboard's way to Start and to the help, as in the Qt window: Enter
// in Start or in either radio button presses Start, once for a key held
// down; F1 anywhere shows the help.
TEST_F(WindowTest, EnterPressesStartAndF1ShowsTheHelp) {
  StartWith(kProfiles);
  for (HWND control : {Window->Button1, Window->rbtnCentrex, Window->rbtnConnect}) {
    const std::wstring name = Text(control);
    SetFocus(control);
    Form->Calls.clear();
    Press(control, VK_RETURN);
    EXPECT_TRUE(PumpUntil([this] { return !Window->Running(); }));
    EXPECT_EQ(Form->Calls, std::vector<std::string>{"ntp 127.0.0.1"})
        << std::string(name.begin(), name.end());
    EXPECT_EQ(LogLines(Window->RichEdit1), std::vector<std::wstring>{L""});
    Press(control, VK_F1);
    EXPECT_EQ(LogLines(Window->RichEdit1).size(), kHelp.size())
        << "F1 in " << std::string(name.begin(), name.end());
  }
  EXPECT_EQ(SendMessageW(Window->rbtnCentrex, BM_GETCHECK, 0, 0), BST_CHECKED)
      << "Enter checks no profile";

  Form->Calls.clear();
  SetFocus(Window->Button1);
  Press(Window->Button1, VK_RETURN, true);
  EXPECT_FALSE(Window->Running()) << "a repeat of a key held down";
  EXPECT_TRUE(Form->Calls.empty());
  ClickStartAndWait();
  ASSERT_EQ(LogLines(Window->RichEdit1), std::vector<std::wstring>{L""});
  Form->Calls.clear();
  SetFocus(Window->RichEdit1);
  Press(Window->RichEdit1, VK_RETURN);
  EXPECT_FALSE(Window->Running()) << "Enter in the report";
  EXPECT_TRUE(Form->Calls.empty());
  Press(Window->RichEdit1, VK_F1);
  EXPECT_EQ(LogLines(Window->RichEdit1).size(), kHelp.size()) << "F1 in the report";
}

TEST_F(WindowTest, UnprintableBytesAreShownVisiblyAndKeptInTheLog) {
  StartWith(kProfiles);
  Form->RichEdit1.Clear();
  Form->RichEdit1.Add(std::string("?:\x01\x00z\xFF", 6));
  Window->Repaint();
  EXPECT_EQ(LogLines(Window->RichEdit1), std::vector<std::wstring>{L"?:\u2401\u2400z\uFFFD"});
}

TEST_F(WindowTest, AnExceptionThatEndsARunIsShownAndTheWindowGoesOn) {
  StartWith(kProfiles);
  Form->OnCall = [this] {
    Form->StatusPanels[0].Text = "Checking NTP...";
    throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
  };
  ErrorBox box;
  Watched = &box;
  WatchedStatusBar = Window->StatusBar1;
  WatchedStart = Window->Button1;
  SetTimer(nullptr, 0, 50, CloseErrorBox);
  ClickStartAndWait();
  Watched = nullptr;
  EXPECT_TRUE(box.Seen);
  EXPECT_EQ(box.Title, L"Tolvane");
  EXPECT_EQ(box.Text, L"Socket Error # 11001\nHost not found.");
  EXPECT_EQ(box.StatusBehind, L"Checking NTP...");
  EXPECT_EQ(box.StartBehind, L"Start");
  Form->OnCall = nullptr;
  ClickStartAndWait();
  EXPECT_EQ(PanelText(Window->StatusBar1, 0), L"Finish...");
}

// The form's own checks against one silent scripted peer.
class RunTest : public WindowTest {
 protected:
  void StartSilent(const std::string& ini) {
    StartWith(ini);
    RunAgainstSilentPeer(*Form, Peer.Port());
  }
  // Start, and the run's wait for the n-th request to the peer.
  void StartAndWaitForRequest(std::size_t n) {
    SendMessageW(Window->Button1, BM_CLICK, 0, 0);
    ASSERT_TRUE(Window->Running());
    ASSERT_TRUE(PumpUntil([&] { return Peer.Received().size() >= n; }));
    // What the worker told of the check that waits has been shown.
    const ULONGLONG end = GetTickCount64() + 30;
    PumpUntil([&] { return GetTickCount64() >= end; });
  }
  static double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }

  UdpPeer Peer;  // silent
};

const std::wstring kDnsHeader = L"Check DNS 127.0.0.1 for " + Wide(ServiceHostName);
const std::wstring kHyphens = L"--------------------------------------------";

// While a check waits for a silent server the window's thread is free: it
// shows each line as the check writes it, the status, and in the title the
// check, its server and how far the run is; it lays itself out when resized.
// Start reads Stop and stops the run at once; the report keeps what was
// written and says it was stopped. Nothing else clicked meanwhile is taken,
// then or after the run.
TEST_F(RunTest, DuringARunTheWindowLivesAndStartIsStop) {
  StartSilent(
      "[centrex]\r\nntp=127.0.0.1\r\ndns=127.0.0.1;127.0.0.1\r\n[connect]\r\n"
      "ntp=127.0.0.1\r\n");
  const RECT startPlace = InParent(Window->Button1);
  // Exchanges 1 and 2 of the NTP check, then the first DNS query.
  StartAndWaitForRequest(3);
  EXPECT_EQ(Text(Window->Button1), L"Stop");
  EXPECT_TRUE(RectIs(InParent(Window->Button1), startPlace.left, startPlace.top,
                     startPlace.right - startPlace.left, startPlace.bottom - startPlace.top));
  EXPECT_FALSE(IsWindowEnabled(Window->rbtnCentrex));
  EXPECT_FALSE(IsWindowEnabled(Window->rbtnConnect));
  EXPECT_EQ(Text(Window->Handle()), L"Tolvane - Checking DNS 127.0.0.1 (2 of 3)");
  EXPECT_EQ(PanelText(Window->StatusBar1, 0), L"Checking DNS...");
  std::vector<std::wstring> seen = LogLines(Window->RichEdit1);
  ASSERT_EQ(seen.size(), 5u);
  seen.erase(seen.begin());  // the NTP check's time stamp
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"Checking date and time on NTP 127.0.0.1 ... Error",
                                             L"", kDnsHeader, kHyphens}));

  // Resized meanwhile: laid out at once, the report between the bars.
  RECT outer{};
  GetWindowRect(Window->Handle(), &outer);
  SetWindowPos(Window->Handle(), nullptr, 0, 0, outer.right - outer.left + S(160),
               outer.bottom - outer.top + S(120), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  Pump();
  RECT client{};
  GetClientRect(Window->Handle(), &client);
  EXPECT_TRUE(
      RectIs(InParent(Window->RichEdit1), 0, S(29), client.right, client.bottom - S(29) - S(19)));
  EXPECT_TRUE(RectIs(InParent(Window->StatusBar1), 0, client.bottom - S(19), client.right, S(19)));

  // A profile and the status bar clicked during the run: neither is taken.
  SendMessageW(Window->rbtnConnect, BM_CLICK, 0, 0);
  SendMessageW(Window->StatusBar1, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 9));
  SendMessageW(Window->StatusBar1, WM_LBUTTONUP, 0, MAKELPARAM(50, 9));
  Pump();

  const auto stopped = std::chrono::steady_clock::now();
  SendMessageW(Window->Button1, BM_CLICK, 0, 0);
  ASSERT_TRUE(PumpUntil([this] { return !Window->Running(); }));
  EXPECT_LT(MillisecondsSince(stopped), 100.0) << "the DNS wait had 4 s left";
  EXPECT_EQ(Text(Window->Button1), L"Start");
  EXPECT_TRUE(IsWindowEnabled(Window->rbtnCentrex));
  EXPECT_TRUE(IsWindowEnabled(Window->rbtnConnect));
  EXPECT_EQ(Text(Window->Handle()), L"Tolvane");
  EXPECT_EQ(PanelText(Window->StatusBar1, 0), L"Stopped...");
  const std::vector<std::wstring> report = LogLines(Window->RichEdit1);
  ASSERT_EQ(report.size(), 6u);
  EXPECT_EQ(report.back(), L"Stopped...");
  EXPECT_EQ(Form->RichEdit1.Lines().back(), "Stopped...");

  // Nothing that was clicked during the run is done after it: no second
  // run, no help, the profile as it was.
  const ULONGLONG end = GetTickCount64() + 300;
  PumpUntil([&] { return GetTickCount64() >= end; });
  EXPECT_EQ(Peer.Received().size(), 3u);
  EXPECT_EQ(Form->Calls.size(), 2u);
  EXPECT_EQ(LogLines(Window->RichEdit1).back(), L"Stopped...");
  EXPECT_EQ(SendMessageW(Window->rbtnCentrex, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(SendMessageW(Window->rbtnConnect, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_TRUE(Form->rbtnCentrex.Checked);
}

// Each kind's wait, stopped and closed: the run ends at once, the report
// says what was written before the stop, and a closed window goes.
TEST_F(RunTest, StopAndCloseEndEachKindsWaitAtOnce) {
  const struct {
    const char* Kind;
    const char* Ini;
    std::vector<std::wstring> Written;  // before the wait, after a time stamp where one is
    bool Stamp;
  } cases[] = {
      {"TFTP", "[centrex]\r\ntftp=127.0.0.1\r\ntftpfile=f.txt\r\ndns=127.0.0.1\r\n", {}, true},
      {"NTP", "[centrex]\r\nntp=127.0.0.1\r\ndns=127.0.0.1\r\n", {}, true},
      {"DNS", "[centrex]\r\ndns=127.0.0.1;127.0.0.1\r\n", {kDnsHeader, kHyphens}, false},
  };
  for (const auto& c : cases) {
    for (const bool close : {false, true}) {
      SCOPED_TRACE(std::string(c.Kind) + (close ? ", closed" : ", stopped"));
      StartSilent(c.Ini);
      // The NTP check's first wait: the window's own 1 s.
      Form->IdSNTP1->ReceiveTimeout = 1000;
      const std::size_t before = Peer.Received().size();
      StartAndWaitForRequest(before + 1);
      const std::wstring title = Text(Window->Handle());
      const std::wstring waiting = L"Tolvane - Checking " + Wide(c.Kind) + L" 127.0.0.1 (1 of ";
      EXPECT_EQ(title.substr(0, waiting.size()), waiting);
      // When the check in flight ended, on the worker.
      std::chrono::steady_clock::time_point ended{};
      Form->OnCheckDone = [&ended](const TCheckFound&) {
        ended = std::chrono::steady_clock::now();
      };
      const auto stopped = std::chrono::steady_clock::now();
      if (close) {
        // Closed once the run has ended; Wine then takes its time (2 s
        // without a window manager) to take the window off the screen.
        SendMessageW(Window->Handle(), WM_CLOSE, 0, 0);
        EXPECT_FALSE(Window->Running());
        EXPECT_EQ(Window->Handle(), nullptr) << "the window is gone";
      } else {
        SendMessageW(Window->Button1, BM_CLICK, 0, 0);
        ASSERT_TRUE(PumpUntil([this] { return !Window->Running(); }));
        EXPECT_LT(MillisecondsSince(stopped), 100.0);
      }
      const double endedAfter = std::chrono::duration<double, std::milli>(ended - stopped).count();
      EXPECT_LT(endedAfter, 100.0);
      // The check in flight only: no later check started.
      EXPECT_EQ(Form->Calls.size(), 1u);
      if (!close) {
        std::vector<std::wstring> lines = LogLines(Window->RichEdit1);
        if (c.Stamp && !lines.empty()) lines.erase(lines.begin());
        std::vector<std::wstring> expected = c.Written;
        expected.push_back(L"Stopped...");
        EXPECT_EQ(lines, expected);
      }
      Window->SetForm(nullptr);
      Form.reset();
      Window.reset();
      // The closed window asked its thread to quit.
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      }
    }
  }
}

// The task bar's button, as Explorer hands it out: what each call set.
class FakeTaskbar final : public ITaskbarList3, public IClassFactory {
 public:
  std::vector<std::string> Calls;

  // IUnknown: one static object, never freed.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_ITaskbarList || iid == IID_ITaskbarList2 ||
        iid == IID_ITaskbarList3) {
      *out = static_cast<ITaskbarList3*>(this);
    } else if (iid == IID_IClassFactory) {
      *out = static_cast<IClassFactory*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  // IClassFactory.
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    return outer != nullptr ? CLASS_E_NOAGGREGATION : QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
  // ITaskbarList3: the two calls of a progress, the rest refused.
  HRESULT STDMETHODCALLTYPE HrInit() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE SetProgressValue(HWND, ULONGLONG done, ULONGLONG total) override {
    Calls.push_back(std::to_string(done) + "/" + std::to_string(total));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetProgressState(HWND, TBPFLAG state) override {
    const char* name = state == TBPF_NOPROGRESS      ? "none"
                       : state == TBPF_INDETERMINATE ? "indeterminate"
                       : state == TBPF_NORMAL        ? "normal"
                       : state == TBPF_ERROR         ? "error"
                                                     : "other";
    // Only what changes the button.
    if (name != State) Calls.push_back(name);
    State = name;
    return S_OK;
  }
  std::string State;
  HRESULT STDMETHODCALLTYPE AddTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DeleteTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ActivateTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetActiveAlt(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE MarkFullscreenWindow(HWND, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE RegisterTab(HWND, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE UnregisterTab(HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTabOrder(HWND, HWND) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetTabActive(HWND, HWND, DWORD) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE ThumbBarAddButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarUpdateButtons(HWND, UINT, LPTHUMBBUTTON) override {
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE ThumbBarSetImageList(HWND, HIMAGELIST) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetOverlayIcon(HWND, HICON, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetThumbnailTooltip(HWND, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE SetThumbnailClip(HWND, RECT*) override { return E_NOTIMPL; }
};

// The task bar button shows how many of the run's checks have ended, once
// the task bar said the button is there; an error box shows it red, and a
// run's end takes the progress away. Here the task bar's list is a fake of
// the test's, which COM hands out for the system's.
TEST_F(RunTest, TheTaskbarButtonShowsHowFarTheRunIs) {
  ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  static FakeTaskbar taskbar;
  taskbar.Calls.clear();
  taskbar.State.clear();
  DWORD cookie = 0;
  ASSERT_TRUE(
      SUCCEEDED(CoRegisterClassObject(CLSID_TaskbarList, static_cast<IClassFactory*>(&taskbar),
                                      CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie)));
  StartSilent(
      "[centrex]\r\nntp=127.0.0.1\r\ndns=127.0.0.1;127.0.0.1\r\n[connect]\r\n"
      "ntp=bad host\r\n");
  Form->IdDNSResolver1->ReceiveTimeout = 100;
  SendMessageW(Window->Handle(), RegisterWindowMessageW(L"TaskbarButtonCreated"), 0, 0);
  EXPECT_EQ(taskbar.Calls, std::vector<std::string>{"none"});

  taskbar.Calls.clear();
  ClickStartAndWait();
  EXPECT_EQ(taskbar.Calls, (std::vector<std::string>{"indeterminate", "normal", "0/3", "1/3", "1/3",
                                                     "2/3", "2/3", "3/3", "none"}));

  // The unresolvable host ends the run in the error box.
  SendMessageW(Window->rbtnConnect, BM_CLICK, 0, 0);
  taskbar.Calls.clear();
  ErrorBox box;
  Watched = &box;
  WatchedStatusBar = Window->StatusBar1;
  WatchedStart = Window->Button1;
  SetTimer(nullptr, 0, 50, CloseErrorBox);
  ClickStartAndWait();
  Watched = nullptr;
  EXPECT_TRUE(box.Seen);
  // The check that raised never ended.
  EXPECT_EQ(taskbar.Calls,
            (std::vector<std::string>{"indeterminate", "normal", "0/1", "error", "0/1", "none"}));
  Window->SetForm(nullptr);
  Form.reset();
  Window.reset();
  CoRevokeClassObject(cookie);
  CoUninitialize();
}

// The version information of exe, as Explorer shows it (Properties, Details)
// and Windows Installer compares it: its strings and its FILEVERSION.
void ExpectVersionInformation(const std::wstring& exe, const std::wstring& originalName,
                              const std::wstring& describes) {
  DWORD ignored = 0;
  std::vector<char> info(GetFileVersionInfoSizeW(exe.c_str(), &ignored));
  ASSERT_FALSE(info.empty()) << "no version information";
  ASSERT_TRUE(GetFileVersionInfoW(exe.c_str(), 0, static_cast<DWORD>(info.size()), info.data()));
  const auto value = [&](const wchar_t* name) {
    void* text = nullptr;
    UINT length = 0;
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
    if (!VerQueryValueW(info.data(), path.c_str(), &text, &length) || length == 0)
      return std::wstring();
    return std::wstring(static_cast<const wchar_t*>(text));
  };
  EXPECT_EQ(value(L"ProductName"), L"Tolvane");
  EXPECT_EQ(value(L"ProductVersion"), Wide(TOLVANE_VERSION));
  EXPECT_EQ(value(L"FileVersion"), Wide(TOLVANE_VERSION));
  EXPECT_EQ(value(L"OriginalFilename"), originalName);
  EXPECT_NE(value(L"FileDescription").find(describes), std::wstring::npos);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  const std::string version = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                              std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                              std::to_string(LOWORD(fixed->dwFileVersionLS));
  EXPECT_EQ(version, TOLVANE_VERSION ".0");
}

// What Explorer and Windows read from Tolvane.exe before it runs: its version
// information, its icon and its manifest. The harness names the exe in
// TOLVANE_TEST_PROGRAM (a Windows path).
TEST(ProgramFile, CarriesItsVersionIconAndManifest) {
  const char* program = std::getenv("TOLVANE_TEST_PROGRAM");
  if (program == nullptr) GTEST_SKIP() << "TOLVANE_TEST_PROGRAM names no exe";
  const std::wstring exe = Wide(program);
  ExpectVersionInformation(exe, L"Tolvane.exe", L"TFTP, NTP and DNS");

  HMODULE module = LoadLibraryExW(exe.c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(module, nullptr);
  for (int side : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, side, side, 0);
    EXPECT_NE(icon, nullptr) << "no icon of " << side << " pixels";
    ICONINFO parts{};
    if (icon != nullptr && GetIconInfo(static_cast<HICON>(icon), &parts)) {
      BITMAP colour{};
      GetObjectW(parts.hbmColor, sizeof colour, &colour);
      EXPECT_EQ(colour.bmWidth, side);
      DeleteObject(parts.hbmColor);
      DeleteObject(parts.hbmMask);
    }
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
  }
  HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  ASSERT_NE(found, nullptr) << "no manifest";
  const std::string manifest(static_cast<const char*>(LockResource(LoadResource(module, found))),
                             SizeofResource(module, found));
  for (const char* part : {"Microsoft.Windows.Common-Controls", "PerMonitorV2", "true/pm",
                           "asInvoker", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"})
    EXPECT_NE(manifest.find(part), std::string::npos) << part;
  FreeLibrary(module);
}

// tolvane-check.exe, installed beside Tolvane.exe, carries its version too
// (TOLVANE_TEST_CHECK_PROGRAM).
TEST(ProgramFile, CheckProgramCarriesItsVersion) {
  const char* program = std::getenv("TOLVANE_TEST_CHECK_PROGRAM");
  if (program == nullptr) GTEST_SKIP() << "TOLVANE_TEST_CHECK_PROGRAM names no exe";
  ExpectVersionInformation(Wide(program), L"tolvane-check.exe", L"without a window");
}

}  // namespace
