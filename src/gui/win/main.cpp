// Program entry on Windows: the window with its form, start-up, and the
// message loop until the window is closed. Nothing is saved at exit.
#include <windows.h>

#include <memory>
#include <optional>
#include <stdexcept>

#include "gui/VisibleText.h"
#include "gui/win/MainWindow.h"
#include "platform/SysUtils.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
  std::unique_ptr<MainWindow> window;
  try {
    window = std::make_unique<MainWindow>(instance);
  } catch (const std::exception& e) {
    const std::u16string text = VisibleMessage(e.what());
    MessageBoxW(nullptr, std::wstring(text.begin(), text.end()).c_str(), L"Tolvane",
                MB_OK | MB_ICONERROR);
    return 1;
  }
  std::optional<TForm1> form;
  // The program's own path finds the configuration file beside it.
  HandleEvent(*window, [&] { form.emplace(*window, ModuleFileName()); });
  // Without its clients (no socket could be had) the window cannot work.
  if (!form) return 1;
  window->SetForm(&*form);
  window->FormCreate();
  ShowWindow(window->Handle(), show);
  UpdateWindow(window->Handle());

  // Everything, a test run included, happens in the handlers this loop
  // dispatches to; a run blocks it, so input given meanwhile waits its turn.
  MSG message{};
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (window->TranslateKeys(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  window->SetForm(nullptr);
  return static_cast<int>(message.wParam);
}
