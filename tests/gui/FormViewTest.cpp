#include <gtest/gtest.h>

#include "gui/FormView.h"

// How a rectangle is shown when a case fails (found by its type, which is
// in the global namespace).
static void PrintTo(const ScreenRect& r, std::ostream* out) {
  *out << r.Left << "," << r.Top << " " << r.Width << "x" << r.Height;
}

namespace {

TEST(FitOnScreen, KeepsTheWholeFrameOnTheFreeArea) {
  const ScreenRect layout{198, 134, 440, 640};
  const struct {
    const char* name;
    ScreenRect wanted, area, fitted;
  } cases[] = {
      {"fits where it was wanted", layout, {0, 0, 1280, 1024}, layout},
      {"fits exactly", {0, 0, 1280, 1024}, {0, 0, 1280, 1024}, {0, 0, 1280, 1024}},
      // 1600 x 1000 at 200 %: the height shrinks to the area's, the left stays.
      {"too tall", layout, {0, 0, 800, 500}, {198, 0, 440, 500}},
      // 1920 x 1080 at 175 %, a panel of 27 pixels at the top.
      {"too tall below a panel", layout, {0, 27, 1097, 590}, {198, 27, 440, 590}},
      {"too large both ways", layout, {0, 0, 400, 300}, {0, 0, 400, 300}},
      {"sticks out at the bottom right",
       {900, 700, 440, 640},
       {0, 0, 1280, 1024},
       {840, 384, 440, 640}},
      {"left of a screen to the right", layout, {1280, 0, 1280, 1024}, {1280, 134, 440, 640}},
      {"right of a screen to the left", layout, {-1920, 0, 1920, 1080}, {-440, 134, 440, 640}},
      {"above a screen below", layout, {0, 1024, 1280, 1024}, {198, 1024, 440, 640}},
      {"no area known", layout, {0, 0, 0, 0}, layout},
  };
  for (const auto& c : cases) EXPECT_EQ(FitOnScreen(c.wanted, c.area), c.fitted) << c.name;
}

}  // namespace
