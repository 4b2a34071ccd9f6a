// A real form for the NTP check's tests, drawn on a recording screen and
// with fixed date and time formats. FormCreate is not called: the check
// needs neither the configuration file nor the working directory.
#pragma once

#include "app/uMain.h"
#include "platform/DateTime.h"
#include "support/RecordingScreen.h"

struct FormUnderTest {
  FormUnderTest() {
    SetUserFormatSettings(&formats);
    screen.Form = &form;
  }
  ~FormUnderTest() { SetUserFormatSettings(nullptr); }
  FormUnderTest(const FormUnderTest&) = delete;
  FormUnderTest& operator=(const FormUnderTest&) = delete;

  TFormatSettings formats{"%d.%m.%Y", "%H:%M:%S"};
  RecordingScreen screen;
  TForm1 form{screen, "/nonexistent/tolvane/Tolvane"};
};
