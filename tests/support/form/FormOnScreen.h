// A real form for the checks' tests, drawn on a recording screen, with the
// date and time formats pinned (day.month.year, 24 hours). FormCreate is not
// called: the checks need neither the configuration file nor the working
// directory. The program path does not exist, so nothing can be written.
#pragma once

#include "app/uMain.h"
#include "support/form/RecordingScreen.h"
#include "support/form/ScopedFormats.h"

struct FormOnScreen {
  FormOnScreen() { screen.Form = &form; }
  FormOnScreen(const FormOnScreen&) = delete;
  FormOnScreen& operator=(const FormOnScreen&) = delete;

  ScopedFormats formats;
  RecordingScreen screen;
  TForm1 form{screen, "/nonexistent/tolvane/Tolvane"};
};
