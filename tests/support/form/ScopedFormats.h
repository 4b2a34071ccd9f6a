// Pins the date and time formats that DateTimeText uses for the lifetime of
// the guard (test machines often have only the C locale), and gives the
// user's back afterwards, also when the test fails half-way.
#pragma once

#include "platform/DateTime.h"

class ScopedFormats {
 public:
  explicit ScopedFormats(TFormatSettings formats = {"%d.%m.%Y", "%H:%M:%S"}) { Set(formats); }
  ~ScopedFormats() { SetUserFormatSettings(nullptr); }
  ScopedFormats(const ScopedFormats&) = delete;
  ScopedFormats& operator=(const ScopedFormats&) = delete;

  // Other formats from now on, for the rest of the guard's life.
  void Set(const TFormatSettings& formats) { SetUserFormatSettings(&formats); }
};
