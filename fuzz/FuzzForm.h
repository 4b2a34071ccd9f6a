// The form as the fuzz targets drive it: a screen that only counts, and the
// three checks recorded instead of run, so that nothing goes to the network
// whatever the input says.
#pragma once

#include <string>
#include <vector>

#include "app/uMain.h"

class TCountingScreen : public TFormScreen {
 public:
  int Repaints = 0;
  std::vector<std::string> Errors;
  void Repaint() override { ++Repaints; }
  void ShowError(const std::string& message) override { Errors.push_back(message); }
};

struct TRecordedCheck {
  char Kind;  // 'T', 'N', 'D' (a whole dns value), 'd' (one server of it)
  std::string Host;
  std::string Argument;
};

class TRecordingForm : public TForm1 {
 public:
  using TForm1::TForm1;
  std::vector<TRecordedCheck> Checks;
  // The dns value is split by the form itself; only each server's check is
  // kept from the network.
  bool SplitDNS = false;

  void checkTFTP(const std::string& host, const std::string& fileName) override {
    Checks.push_back({'T', host, fileName});
  }
  void checkNTP(const std::string& host) override { Checks.push_back({'N', host, ""}); }
  void checkDNSprepare(const std::string& list, const std::string& queryName) override {
    if (SplitDNS)
      TForm1::checkDNSprepare(list, queryName);
    else
      Checks.push_back({'D', list, queryName});
  }
  void checkDNS(const std::string& server, const std::string& queryName) override {
    Checks.push_back({'d', server, queryName});
  }
};
