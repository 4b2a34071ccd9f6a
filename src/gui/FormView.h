// What the two windows that show TForm1 (the Qt window on Linux, the Windows
// API window) share beyond their toolkits: the layout the window was made
// for, and how it grows with the display's pixel density.
#pragma once

// The window's layout, in pixels. The tool bar holds Start, a blank that
// sets the radio buttons apart, and the two radio buttons, side by side from
// the left; the report fills the space between the tool bar and the status
// bar, whose first panel has a fixed width and whose second reaches to the
// right edge.
struct FormLayout {
  int Left, Top, Width, Height;  // the window's outer rectangle, frame included
  int ToolBarHeight;
  int ToolTop, ToolHeight;  // Start and the radio buttons, within the tool bar
  int StartWidth, GapWidth, CentrexWidth, ConnectWidth;
  int StatusBarHeight;
  int StatusPanel0Width;
};

// The pixel density the layout was made for.
constexpr int kLayoutDpi = 96;

// The layout at dpi pixels per inch: every position and size of the one at
// 96 scaled by dpi / 96 and rounded to the nearest pixel (halves away from
// zero, as Windows' MulDiv). The blank and the radio buttons are placed
// after what is left of them, so they touch at every density.
FormLayout LayoutAt(int dpi);

// n pixels at 96 per inch, at dpi: rounded as above.
int ScaledToDpi(int n, int dpi);
