// Program entry on Windows: the window, then the program's life over it
// (RunForm) with this system's message loop.
#include <windows.h>

#include <memory>
#include <stdexcept>

#include "gui/VisibleText.h"
#include "gui/win/MainWindow.h"
#include "platform/SysUtils.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  // Declared outside the try because both lambdas below use it.
  std::unique_ptr<MainWindow> window;
  try {
    window = std::make_unique<MainWindow>(instance);
  } catch (const std::exception& e) {
    const std::u16string text = VisibleMessage(e.what());
    // wchar_t is 16 bits on Windows, so the UTF-16 units copy over one for one.
    MessageBoxW(nullptr, std::wstring(text.begin(), text.end()).c_str(), L"Tolvane",
                MB_OK | MB_ICONERROR);
    return 1;
  }
  return RunForm(
      *window, ModuleFileName(),
      [&] {
        ShowWindow(window->Handle(), show);
        UpdateWindow(window->Handle());
      },
      [&] {
        MSG message{};
        // GetMessageW gives 0 for WM_QUIT and -1 on failure; a plain nonzero test would keep
        // looping on the error.
        while (GetMessageW(&message, nullptr, 0, 0) > 0) {
          if (window->TranslateKeys(message)) continue;
          TranslateMessage(&message);
          DispatchMessageW(&message);
        }
        // After WM_QUIT this is the exit code given to PostQuitMessage.
        return static_cast<int>(message.wParam);
      });
}
