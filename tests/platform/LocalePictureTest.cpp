#include <gtest/gtest.h>

#include "platform/DateTime.h"
#include "platform/LocalePicture.h"

namespace {

TEST(LocalePicture, WindowsPicturesBecomeStrftimeFormats) {
  const struct {
    const char* picture;
    const char* format;
  } cases[] = {
      {"d. M. yyyy", "%-d. %-m. %Y"},          // Czech short date
      {"H:mm:ss", "%-H:%M:%S"},                // Czech long time
      {"dd.MM.yyyy", "%d.%m.%Y"},
      {"M/d/yyyy", "%-m/%-d/%Y"},              // US short date
      {"h:mm:ss tt", "%-I:%M:%S %p"},          // US long time
      {"H:m:s", "%-H:%-M:%-S"},                // minutes, seconds unpadded
      {"dddd, MMMM d, yyyy", "%A, %B %-d, %Y"},
      {"ddd dd MMM yy", "%a %d %b %y"},
      {"y", "%-y"},
      {"HH'h'mm", "%Hh%M"},                    // quoted letters are text
      {"'d''' d", "d' %-d"},                   // '' inside quotes is one quote
      {"gg yyyy", " %Y"},                      // no era in strftime
      {"50% d", "50%% %-d"},
      {"'open", "open"},                       // an unclosed quote ends the picture
  };
  for (const auto& c : cases) EXPECT_EQ(LocalePictureToStrftime(c.picture), c.format) << c.picture;
}

TEST(LocalePicture, ConvertedFormatsWriteWhatTheUserExpects) {
  const TFormatSettings czech{LocalePictureToStrftime("d. M. yyyy"),
                              LocalePictureToStrftime("H:mm:ss")};
  EXPECT_EQ(DateTimeText(EncodeDateTime(2026, 1, 5, 9, 5, 7), czech), "5. 1. 2026 9:05:07");
  EXPECT_EQ(DateTimeText(EncodeDateTime(2026, 12, 15, 14, 3, 0), czech), "15. 12. 2026 14:03:00");
  const TFormatSettings us{LocalePictureToStrftime("M/d/yyyy"),
                           LocalePictureToStrftime("hh:mm:ss")};
  EXPECT_EQ(DateTimeText(EncodeDateTime(2026, 7, 4, 0, 0, 9), us), "7/4/2026 12:00:09");
  EXPECT_EQ(DateTimeText(EncodeDateTime(2026, 7, 4), us), "7/4/2026");
}

}  // namespace
