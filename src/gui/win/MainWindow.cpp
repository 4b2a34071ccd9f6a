#include "gui/win/MainWindow.h"

#include <commctrl.h>
#include <richedit.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "gui/FormView.h"
#include "gui/VisibleText.h"

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16");

// Calls of Windows 10 (1607 and later), looked up when the program runs so
// that it still starts on older systems, which scale by one system DPI.
using GetDpiForWindowCall = UINT(WINAPI*)(HWND);
using SystemParametersInfoForDpiCall = BOOL(WINAPI*)(UINT, UINT, PVOID, UINT, UINT);

template <typename Call>
Call User32Call(const char* name) {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  return user32 == nullptr
             ? nullptr
             : reinterpret_cast<Call>(reinterpret_cast<void (*)()>(GetProcAddress(user32, name)));
}

// The system's DPI, for a window not made yet or a system without
// GetDpiForWindow.
int SystemDpi() {
  HDC screen = GetDC(nullptr);
  const int dpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : kLayoutDpi;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  return dpi > 0 ? dpi : kLayoutDpi;
}

int WindowDpi(HWND window) {
  static const auto getDpiForWindow = User32Call<GetDpiForWindowCall>("GetDpiForWindow");
  const int dpi = getDpiForWindow != nullptr ? static_cast<int>(getDpiForWindow(window)) : 0;
  return dpi > 0 ? dpi : SystemDpi();
}

// The free area (without the task bar) of the display the window is on, or
// nearest to.
ScreenRect WorkArea(HWND window) {
  MONITORINFO monitor{};
  monitor.cbSize = sizeof monitor;
  if (!GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &monitor))
    return ScreenRect{0, 0, 0, 0};  // nothing known: FitOnScreen leaves the window as it is
  const RECT& r = monitor.rcWork;
  return ScreenRect{r.left, r.top, r.right - r.left, r.bottom - r.top};
}

// The system's message font (the one of its dialogs) at dpi.
HFONT MessageFontAt(int dpi) {
  static const auto forDpi =
      User32Call<SystemParametersInfoForDpiCall>("SystemParametersInfoForDpi");
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  if (forDpi != nullptr &&
      forDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, static_cast<UINT>(dpi))) {
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    // At the system's DPI: scaled to the window's.
    metrics.lfMessageFont.lfHeight = MulDiv(metrics.lfMessageFont.lfHeight, dpi, SystemDpi());
    return CreateFontIndirectW(&metrics.lfMessageFont);
  }
  return nullptr;
}

enum ControlId : int {
  kToolBar1 = 100,
  kButton1,
  kCentrex,
  kConnect,
  kRichEdit1,
  kStatusBar1,
};

const wchar_t* const kClassName = L"TForm1";
const wchar_t* const kTitle = L"Tolvane";

std::wstring Wide(const std::u16string& text) { return std::wstring(text.begin(), text.end()); }

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error(what + " (system error " + std::to_string(GetLastError()) + ")");
}

HWND Child(const wchar_t* className, const wchar_t* text, DWORD style, int x, int y, int width,
           int height, HWND parent, int id, HINSTANCE instance, DWORD exStyle = 0) {
  HWND control =
      CreateWindowExW(exStyle, className, text, WS_CHILD | WS_VISIBLE | style, x, y, width, height,
                      parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
  if (control == nullptr) Fail("cannot create a control of the window");
  return control;
}

// The tool bar's own window procedure, which the subclass below calls for
// everything it does not handle itself.
WNDPROC ToolBarDefault = nullptr;

// The report's own window procedure, which the subclass below calls first.
WNDPROC ReportDefault = nullptr;

// Ctrl+A and Ctrl+C copy the report only while it has the keyboard focus,
// and a read-only RichEdit shows no sign of it: the edge around it is drawn
// in the highlight colour then, as Windows' own edit boxes mark it.
void PaintFocusEdge(HWND report) {
  RECT outer{};
  GetWindowRect(report, &outer);
  POINT inside{0, 0};
  ClientToScreen(report, &inside);
  const int edge = inside.x - outer.left;  // the client edge, the same on every side
  if (edge <= 0) return;
  const int width = outer.right - outer.left;
  const int height = outer.bottom - outer.top;
  HDC dc = GetWindowDC(report);
  if (dc == nullptr) return;
  const RECT sides[4] = {{0, 0, width, edge},
                         {0, height - edge, width, height},
                         {0, 0, edge, height},
                         {width - edge, 0, width, height}};
  for (const RECT& side : sides) FillRect(dc, &side, GetSysColorBrush(COLOR_HIGHLIGHT));
  ReleaseDC(report, dc);
}

LRESULT CALLBACK ReportProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  const LRESULT result = CallWindowProcW(ReportDefault, window, message, wParam, lParam);
  switch (message) {
    case WM_NCPAINT:
      if (GetFocus() == window) PaintFocusEdge(window);
      break;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      RedrawWindow(window, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
      break;
    default:
      break;
  }
  return result;
}

// Puts Text on the clipboard as Unicode text.
void PutOnClipboard(HWND owner, const std::wstring& text) {
  if (!OpenClipboard(owner)) return;
  EmptyClipboard();
  const std::size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
    if (void* to = GlobalLock(memory)) {
      std::memcpy(to, text.c_str(), bytes);
      GlobalUnlock(memory);
      // The clipboard owns the memory once it took it.
      if (SetClipboardData(CF_UNICODETEXT, memory) == nullptr) GlobalFree(memory);
    } else {
      GlobalFree(memory);
    }
  }
  CloseClipboard();
}

// While the error box is up: what Ctrl+C in it copies, and the hook that
// sees the keys of its modal loop.
std::wstring ErrorBoxText;
HHOOK ErrorBoxHook = nullptr;

// Windows' message box copies itself with Ctrl+C (title, text and button
// between dashed lines) and users paste that into support e-mails; Wine's
// does not. The box's own modal loop hands every message to this filter
// first, so the copy is made here, the same on both.
LRESULT CALLBACK ErrorBoxKeys(int code, WPARAM wParam, LPARAM lParam) {
  const auto* message = reinterpret_cast<const MSG*>(lParam);
  if (code == MSGF_DIALOGBOX && message->message == WM_KEYDOWN && message->wParam == 'C' &&
      (GetKeyState(VK_CONTROL) & 0x8000) != 0 && (GetKeyState(VK_MENU) & 0x8000) == 0) {
    PutOnClipboard(message->hwnd, ErrorBoxText);
    return TRUE;
  }
  return CallNextHookEx(ErrorBoxHook, code, wParam, lParam);
}

// The clear room after a radio button's caption, in pixels at 96 DPI.
constexpr int kCaptionRoom = 4;

// The width a button needs to show its whole caption in its font; 0 where
// the common controls cannot tell (before version 6).
int IdealWidth(HWND button) {
  SIZE ideal{};  // a width of 0 asks for the one that fits the caption
  return SendMessageW(button, BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)) ? ideal.cx : 0;
}

}  // namespace

MainWindow::MainWindow(HINSTANCE instance) : FInstance(instance) {
  // For the task bar button's progress only: without COM the window works
  // as well, without it.
  FComStarted =
      SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_BAR_CLASSES};
  if (!InitCommonControlsEx(&controls)) Fail("cannot load the common controls");
  // From the system folder only: a Msftedit.dll put beside the program must
  // not be loaded in its place.
  FRichEditLibrary = LoadLibraryExW(L"Msftedit.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (FRichEditLibrary == nullptr) Fail("cannot load Msftedit.dll");

  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof windowClass;
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  // The program's icon (Tolvane.rc), in the sizes the title bar and Alt+Tab
  // want; an exe without it (the window's test) shows the system's.
  windowClass.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(1));
  if (windowClass.hIcon == nullptr) windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
  windowClass.hIconSm = static_cast<HICON>(
      LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                 GetSystemMetrics(SM_CYSMICON), LR_DEFAULTCOLOR));
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  windowClass.lpszClassName = kClassName;
  if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
    Fail("cannot register the window class");

  // No maximise box; the border stays sizeable. The size is the outer one,
  // at the primary display's DPI; the window's own may differ (below).
  const DWORD style = (WS_OVERLAPPEDWINDOW & ~WS_MAXIMIZEBOX) | WS_CLIPCHILDREN;
  const FormLayout start = LayoutAt(SystemDpi());
  FHandle = CreateWindowExW(0, kClassName, kTitle, style, start.Left, start.Top, start.Width,
                            start.Height, nullptr, nullptr, instance, this);
  if (FHandle == nullptr) Fail("cannot create the window");
  // Explorer tells each window when its button is there; an elevated
  // program hears it only when it lets the message through.
  FTaskbarButtonCreated = RegisterWindowMessageW(L"TaskbarButtonCreated");
  if (FTaskbarButtonCreated != 0)
    ChangeWindowMessageFilterEx(FHandle, FTaskbarButtonCreated, MSGFLT_ALLOW, nullptr);
  FDpi = WindowDpi(FHandle);
  FLayout = LayoutAt(FDpi);
  // The whole frame on the free area of the display: the system only keeps
  // a window from growing taller than the display, and left it where its
  // status bar, with Finish... and the help, was below the display's edge
  // (at 150 % on a display of 1024 lines, at 200 % on 1080).
  const ScreenRect outer =
      FitOnScreen({FLayout.Left, FLayout.Top, FLayout.Width, FLayout.Height}, WorkArea(FHandle));
  SetWindowPos(FHandle, nullptr, outer.Left, outer.Top, outer.Width, outer.Height,
               SWP_NOZORDER | SWP_NOACTIVATE);
  CreateControls();
  ApplyDpi();
}

MainWindow::~MainWindow() {
  // While the primitives that the run's worker calls still work.
  EndRun();
  if (FTaskbar != nullptr) FTaskbar->Release();
  if (FHandle != nullptr) DestroyWindow(FHandle);
  if (FFont != nullptr) DeleteObject(FFont);
  // Only once the RichEdit is gone.
  if (FRichEditLibrary != nullptr) FreeLibrary(FRichEditLibrary);
  if (FComStarted) CoUninitialize();
}

void MainWindow::CreateControls() {
  // The tool bar is the band that Start and the two radio buttons stand on,
  // its children, each placed where the layout puts it (ApplyDpi). It holds
  // no items of its own: a separator item draws a line, which stood right
  // of Start where the first one ended, and the blank that sets the radio
  // buttons apart is just room.
  // WS_EX_CONTROLPARENT: the keyboard's way through the controls goes into
  // the tool bar's children as if they were the window's own.
  ToolBar1 = Child(TOOLBARCLASSNAMEW, nullptr,
                   CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER | TBSTYLE_TRANSPARENT, 0, 0, 0,
                   0, FHandle, kToolBar1, FInstance, WS_EX_CONTROLPARENT);
  // Notifications of the controls on the tool bar go to the tool bar, their
  // parent: pass them on to the window.
  ToolBarDefault = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(ToolBar1, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ToolBarProc)));

  // Three stops for Tab, each the first of its group: Start, the two radio
  // buttons (the arrow keys move between them) and the report.
  Button1 = Child(L"BUTTON", L"Start", WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 0, 0, 0, 0, ToolBar1,
                  kButton1, FInstance);
  // One group: the system keeps exactly one of the two checked.
  rbtnCentrex = Child(L"BUTTON", L"centrex", WS_TABSTOP | WS_GROUP | BS_AUTORADIOBUTTON, 0, 0, 0, 0,
                      ToolBar1, kCentrex, FInstance);
  rbtnConnect =
      Child(L"BUTTON", L"connect", BS_AUTORADIOBUTTON, 0, 0, 0, 0, ToolBar1, kConnect, FInstance);
  SendMessageW(rbtnCentrex, BM_SETCHECK, BST_CHECKED, 0);

  // The report: read-only, word wrap, a vertical scroll bar only; its text
  // can be selected and copied.
  RichEdit1 = Child(MSFTEDIT_CLASS, L"",
                    WS_TABSTOP | WS_GROUP | WS_VSCROLL | ES_MULTILINE | ES_READONLY |
                        ES_AUTOVSCROLL | ES_DISABLENOSCROLL,
                    0, 0, 0, 0, FHandle, kRichEdit1, FInstance, WS_EX_CLIENTEDGE);
  // Plain lines, no formatting, and no undo history of what the program wrote.
  SendMessageW(RichEdit1, EM_SETTEXTMODE, TM_PLAINTEXT | TM_SINGLELEVELUNDO, 0);
  SendMessageW(RichEdit1, EM_SETUNDOLIMIT, 0, 0);
  // A long DNS answer goes far beyond the default 32767 characters.
  SendMessageW(RichEdit1, EM_EXLIMITTEXT, 0, 0x7FFFFFFE);
  // Lines wrap at the control's width.
  SendMessageW(RichEdit1, EM_SETTARGETDEVICE, 0, 0);
  ReportDefault = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(RichEdit1, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ReportProc)));

  StatusBar1 = Child(STATUSCLASSNAMEW, nullptr,
                     WS_GROUP | SBARS_SIZEGRIP | CCS_NORESIZE | CCS_NOPARENTALIGN | CCS_NODIVIDER,
                     0, 0, 0, 0, FHandle, kStatusBar1, FInstance);
  // Owned by the window, and gone with it. TTS_NOPREFIX: a path's "&" and
  // tabs are shown as they are. Made without the tool it shows until the
  // form names its INI.
  StatusBarTip =
      CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                      WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                      CW_USEDEFAULT, CW_USEDEFAULT, FHandle, nullptr, FInstance, nullptr);
  if (StatusBarTip == nullptr) Fail("cannot create the status bar's tool tip");
  FFocus = Button1;
}

void MainWindow::ApplyDpi() {
  const FormLayout& l = FLayout;
  if (HFONT font = MessageFontAt(FDpi)) {
    for (HWND control : {Button1, rbtnCentrex, rbtnConnect, RichEdit1, StatusBar1})
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    if (FFont != nullptr) DeleteObject(FFont);  // only once no control uses it
    FFont = font;
  }

  MoveWindow(Button1, 0, l.ToolTop, l.StartWidth, l.ToolHeight, TRUE);
  // A radio button whose caption in the system's font needs more than its
  // room (Wine's font needs 61 pixels for "centrex" at 96 DPI, not 56) grows
  // into the free room beside it rather than clip the caption: centrex to
  // the left into the blank, connect to the right. Where the two meet stays.
  // Each keeps clear room after its caption: the width the control wants
  // ends hard at the text, and the focus frame around centrex's touched
  // connect's circle ("centrex◯ connect").
  const int room = ScaledToDpi(kCaptionRoom, FDpi);
  const int between = l.StartWidth + l.GapWidth + l.CentrexWidth;
  const int centrexWidth = std::min(std::max(l.CentrexWidth, IdealWidth(rbtnCentrex) + room),
                                    l.GapWidth + l.CentrexWidth);
  const int connectWidth = std::max(l.ConnectWidth, IdealWidth(rbtnConnect) + room);
  MoveWindow(rbtnCentrex, between - centrexWidth, l.ToolTop, centrexWidth, l.ToolHeight, TRUE);
  MoveWindow(rbtnConnect, between, l.ToolTop, connectWidth, l.ToolHeight, TRUE);

  // Panel 0 has its fixed width; the last one reaches to the right edge.
  int rightEdges[2] = {l.StatusPanel0Width, -1};
  SendMessageW(StatusBar1, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(rightEdges));
  Layout();
  RedrawWindow(FHandle, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void MainWindow::Layout() {
  RECT client{};
  GetClientRect(FHandle, &client);
  const int width = client.right;
  const int height = client.bottom;
  const FormLayout& l = FLayout;
  MoveWindow(ToolBar1, 0, 0, width, l.ToolBarHeight, TRUE);
  MoveWindow(StatusBar1, 0, height - l.StatusBarHeight, width, l.StatusBarHeight, TRUE);
  // A status bar made wider repaints only what it gained, and kept its size
  // grip painted at the old width: all of it is painted anew.
  InvalidateRect(StatusBar1, nullptr, TRUE);
  MoveWindow(RichEdit1, 0, l.ToolBarHeight, width,
             std::max(0, height - l.ToolBarHeight - l.StatusBarHeight), TRUE);
}

bool MainWindow::TranslateKeys(MSG& message) {
  if (message.hwnd != FHandle && !IsChild(FHandle, message.hwnd)) return false;
  if (message.message == WM_KEYDOWN && message.wParam == VK_TAB &&
      (GetKeyState(VK_CONTROL) & 0x8000) == 0 && (GetKeyState(VK_MENU) & 0x8000) == 0) {
    // Done here for every control: the RichEdit would otherwise take the key
    // and ask the window for the next control in its own way.
    MoveFocus((GetKeyState(VK_SHIFT) & 0x8000) != 0);
    return true;
  }
  // In a window that the dialog manager serves, the RichEdit closes the
  // window on Escape; the program has nothing to cancel.
  if ((message.message == WM_KEYDOWN || message.message == WM_CHAR) &&
      message.wParam == VK_ESCAPE && message.hwnd == RichEdit1)
    return true;
  const bool plain = (GetKeyState(VK_CONTROL) & 0x8000) == 0 &&
                     (GetKeyState(VK_MENU) & 0x8000) == 0 && (GetKeyState(VK_SHIFT) & 0x8000) == 0;
  // F1 shows the help, which otherwise only a click on the status bar brings.
  if (message.message == WM_KEYDOWN && message.wParam == VK_F1 && plain) {
    StatusBarClicked();
    return true;
  }
  // Enter held down presses Start once, as Space does: the dialog manager
  // would press it again with every repeat, and stop the run it started.
  constexpr LPARAM kWasDown = 1 << 30;
  if (message.message == WM_KEYDOWN && message.wParam == VK_RETURN &&
      (message.lParam & kWasDown) != 0)
    return true;
  // The arrow keys within the radio group, Enter and the mnemonics.
  return IsDialogMessageW(FHandle, &message) != FALSE;
}

void MainWindow::MoveFocus(bool backwards) {
  HWND focus = GetFocus();
  if (focus != nullptr && !IsChild(FHandle, focus)) return;
  HWND next = GetNextDlgTabItem(FHandle, focus == FHandle ? nullptr : focus, backwards);
  if (next == nullptr) return;
  // Into the radio group at the button that is checked, as dialogs do.
  if (next == rbtnCentrex || next == rbtnConnect)
    next = SendMessageW(rbtnConnect, BM_GETCHECK, 0, 0) == BST_CHECKED ? rbtnConnect : rbtnCentrex;
  SetFocus(next);
}

LRESULT CALLBACK MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_NCCREATE) {
    auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
    auto* self = static_cast<MainWindow*>(create->lpCreateParams);
    self->FHandle = window;
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  }
  auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) return DefWindowProcW(window, message, wParam, lParam);
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    self->FHandle = nullptr;
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT CALLBACK MainWindow::ToolBarProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_COMMAND) return SendMessageW(GetParent(window), message, wParam, lParam);
  return CallWindowProcW(ToolBarDefault, window, message, wParam, lParam);
}

LRESULT MainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == FTaskbarButtonCreated && FTaskbarButtonCreated != 0) {
    UseTaskbarButton();
    return 0;
  }
  switch (message) {
    case kRunPosted:
      RunPosted();
      return 0;
    case WM_CLOSE:
      // Closed during a run: the run is stopped first (it ends at once).
      EndRun();
      break;
    case WM_SIZE:
      if (StatusBar1 != nullptr) Layout();
      return 0;
    case WM_DPICHANGED: {
      // Moved to a display of another density, or its scaling changed: the
      // rectangle Windows suggests keeps the window where the user put it.
      FDpi = HIWORD(wParam);
      FLayout = LayoutAt(FDpi);
      const auto* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(FHandle, nullptr, suggested->left, suggested->top,
                   suggested->right - suggested->left, suggested->bottom - suggested->top,
                   SWP_NOZORDER | SWP_NOACTIVATE);
      if (StatusBar1 != nullptr) ApplyDpi();
      return 0;
    }
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED && Form() != nullptr) {
        switch (LOWORD(wParam)) {
          case IDOK:  // Enter, from the dialog manager, in Start or the radio group
          case kButton1:
            StartClicked();
            return 0;
          case kCentrex:
            ProfileChecked(0);
            return 0;
          case kConnect:
            ProfileChecked(1);
            return 0;
          default:
            break;
        }
      }
      break;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      // A click anywhere on the status bar, on either panel.
      if (header->hwndFrom == StatusBar1 && header->code == NM_CLICK) {
        StatusBarClicked();
        return 0;
      }
      break;
    }
    case WM_ACTIVATE:
      // A plain window does not give its controls the focus back by itself.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(FHandle, focus)) FFocus = focus;
      } else if (FFocus != nullptr) {
        SetFocus(FFocus);
        return 0;
      }
      break;
    case WM_NEXTDLGCTL:
      // A control asking for the next one (the RichEdit in a dialog's ways).
      if (LOWORD(lParam) != 0) {
        SetFocus(reinterpret_cast<HWND>(wParam));
      } else {
        MoveFocus(wParam != 0);
      }
      return 0;
    case WM_SETFOCUS:
      if (FFocus != nullptr) SetFocus(FFocus);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(FHandle, message, wParam, lParam);
}

void MainWindow::ShowProfile(int index, const std::u16string& caption, bool checked) {
  HWND button = index == 0 ? rbtnCentrex : rbtnConnect;
  SetWindowTextW(button, Wide(caption).c_str());
  SendMessageW(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void MainWindow::ShowStatus(int panel, const std::u16string& text) {
  const std::wstring wide = Wide(text);
  SendMessageW(StatusBar1, SB_SETTEXTW, static_cast<WPARAM>(panel),
               reinterpret_cast<LPARAM>(wide.c_str()));
}

// A RichEdit ends its paragraphs with a CR.
void MainWindow::ReplaceLog(const std::vector<std::u16string>& lines) {
  std::wstring text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += L'\r';
    text += Wide(lines[i]);
  }
  SetWindowTextW(RichEdit1, text.c_str());
}

void MainWindow::AppendToLog(const std::vector<std::u16string>& lines) {
  std::wstring added;
  for (const std::u16string& line : lines) added += L"\r" + Wide(line);
  GETTEXTLENGTHEX length{GTL_NUMCHARS | GTL_PRECISE, 1200};
  const auto end = static_cast<LONG>(
      SendMessageW(RichEdit1, EM_GETTEXTLENGTHEX, reinterpret_cast<WPARAM>(&length), 0));
  CHARRANGE atEnd{end, end};
  SendMessageW(RichEdit1, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&atEnd));
  SendMessageW(RichEdit1, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(added.c_str()));
}

void MainWindow::ShowIniPath(const std::u16string& path) {
  std::wstring text = Wide(path);
  // The whole status bar, either panel: the tool tip follows the mouse over
  // it by itself (TTF_SUBCLASS).
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = FHandle;
  tool.uId = reinterpret_cast<UINT_PTR>(StatusBar1);
  tool.lpszText = text.data();
  SendMessageW(StatusBarTip, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  if (!text.empty()) SendMessageW(StatusBarTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

void MainWindow::WakeWindow() {
  // From the worker too: posted, never sent, so that it never waits for
  // this thread. A window that is gone takes nothing.
  PostMessageW(FHandle, kRunPosted, 0, 0);
}

void MainWindow::PaintNow() {
  RedrawWindow(FHandle, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
}

void MainWindow::ShowRunning(bool running) {
  // The same button, its place and size, says what a click does now. A
  // radio button that had the focus gives it to Stop: a disabled control
  // would take the keyboard with it.
  SetWindowTextW(Button1, running ? L"Stop" : L"Start");
  if (running) {
    HWND focus = GetFocus();
    if (focus == rbtnCentrex || focus == rbtnConnect) SetFocus(Button1);
    if (FFocus == rbtnCentrex || FFocus == rbtnConnect) FFocus = Button1;
  }
  EnableWindow(rbtnCentrex, running ? FALSE : TRUE);
  EnableWindow(rbtnConnect, running ? FALSE : TRUE);
}

void MainWindow::ShowTitle(const std::u16string& title) {
  SetWindowTextW(FHandle, Wide(title).c_str());
}

void MainWindow::HideNow() { ShowWindow(FHandle, SW_HIDE); }

void MainWindow::UseTaskbarButton() {
  if (FTaskbar != nullptr) FTaskbar->Release();
  FTaskbar = nullptr;
  ITaskbarList3* list = nullptr;
  // Windows 7 and later; an older system, or Wine, may have none.
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskbarList3,
                              reinterpret_cast<void**>(&list))) ||
      list == nullptr)
    return;
  if (FAILED(list->HrInit())) {
    list->Release();
    return;
  }
  FTaskbar = list;
  ShowProgress(FProgress);
}

void MainWindow::ShowProgress(const TRunProgress& progress) {
  FProgress = progress;
  if (FTaskbar == nullptr) return;
  // What the button says is no matter of the run's: a refusal changes
  // nothing.
  switch (progress.State) {
    case TRunProgress::rpNone:
      FTaskbar->SetProgressState(FHandle, TBPF_NOPROGRESS);
      break;
    case TRunProgress::rpStarting:
      FTaskbar->SetProgressState(FHandle, TBPF_INDETERMINATE);
      break;
    case TRunProgress::rpRunning:
    case TRunProgress::rpFailed:
      FTaskbar->SetProgressState(
          FHandle, progress.State == TRunProgress::rpFailed ? TBPF_ERROR : TBPF_NORMAL);
      if (progress.Count > 0)
        FTaskbar->SetProgressValue(FHandle, static_cast<ULONGLONG>(progress.Done),
                                   static_cast<ULONGLONG>(progress.Count));
      break;
  }
}

void MainWindow::ShowErrorBox(const std::string& message) {
  const std::u16string shown = VisibleMessage(message);
  const std::wstring text = Wide(shown);
  const std::wstring_view title(kTitle);
  ErrorBoxText =
      Wide(ErrorBoxCopy(std::u16string(title.begin(), title.end()), shown, u"OK", u"\r\n"));
  ErrorBoxHook = SetWindowsHookExW(WH_MSGFILTER, ErrorBoxKeys, nullptr, GetCurrentThreadId());
  MessageBoxW(IsWindowVisible(FHandle) ? FHandle : nullptr, text.c_str(), kTitle,
              MB_OK | MB_ICONERROR);
  if (ErrorBoxHook != nullptr) UnhookWindowsHookEx(ErrorBoxHook);
  ErrorBoxHook = nullptr;
}
