// The form's screen for tests: records every repaint (with the status text
// shown at that moment) and every error box instead of drawing anything.
#pragma once

#include <string>
#include <vector>

#include "app/uMain.h"

class RecordingScreen : public TFormScreen {
 public:
  TForm1* Form = nullptr;  // set after the form is made, to record the status text
  std::vector<std::string> Repaints;
  std::vector<std::string> Errors;

  void Repaint() override { Repaints.push_back(Form != nullptr ? Form->StatusPanels[0].Text : ""); }
  void ShowError(const std::string& message) override { Errors.push_back(message); }
};
