// A client of the test's own X server (XServer in ProgramHarness.h, through
// DISPLAY) for what xdotool cannot do or not fast enough: the questions a
// window manager puts to a window (is it alive, _NET_WM_PING; close,
// WM_DELETE_WINDOW), the title a window manager shows, and a pixel of the
// screen. There is no window manager in the test's X server, so nothing but
// the program itself answers.
#pragma once

#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

class XClient {
 public:
  XClient();
  ~XClient();
  XClient(const XClient&) = delete;
  XClient& operator=(const XClient&) = delete;

  // Sends the window a window manager's _NET_WM_PING and waits up to limit
  // for its answer, which a window gives on the root window from its event
  // loop: how long the answer took, or nothing when none came in time.
  std::optional<std::chrono::microseconds> Ping(std::uint32_t window,
                                                std::chrono::milliseconds limit);
  // Asks the window to close, as a window manager's close button does
  // (WM_DELETE_WINDOW).
  void Close(std::uint32_t window);
  // Gives the window a new size, as a user's drag of its border does.
  void Resize(std::uint32_t window, int width, int height);
  // The window's title as a window manager reads it (_NET_WM_NAME, else
  // WM_NAME).
  std::string Title(std::uint32_t window);
  // The screen's pixel at x, y of the window's inside, as 0xRRGGBB.
  std::uint32_t Pixel(std::uint32_t window, int x, int y);

 private:
  xcb_atom_t Atom(const char* name);
  // Sends the window a WM_PROTOCOLS message of this protocol.
  void SendProtocol(std::uint32_t window, xcb_atom_t protocol, std::uint32_t stamp);

  xcb_connection_t* FConnection = nullptr;
  xcb_window_t FRoot = 0;
  std::uint32_t FStamp = 1;
};

// A window id as xdotool prints it (decimal).
std::uint32_t WindowId(const std::string& xdotoolWindow);
