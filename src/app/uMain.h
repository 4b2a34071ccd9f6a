// The main window's logic and state, without any window toolkit: start-up,
// the test run that walks a profile, the three checks and the help text. The
// Qt window in gui/ shows this state and forwards its events here.
#pragma once

#include <memory>
#include <string>

#include "app/ReportLog.h"
#include "dns/IdDNSResolver.h"
#include "sntp/IdSNTP.h"
#include "tftp/IdTrivialFTP.h"

class TIniFile;

// What the form needs from the screen.
class TFormScreen {
 public:
  virtual ~TFormScreen() = default;
  // Paint the window now, before returning, so that the status text is on the
  // screen while the thread then blocks in a network exchange.
  virtual void Repaint() = 0;
  // The standard error box, with the error icon and this message.
  virtual void ShowError(const std::string& message) = 0;
};

struct TRadioButton {
  std::string Caption;
  bool Checked = false;
};

struct TStatusPanel {
  int Width = 0;
  std::string Text;
};

class TForm1 {
 public:
  // ExeName: the program file's full path; the configuration file and the
  // working directory are found from it.
  TForm1(TFormScreen& screen, std::string exeName);
  ~TForm1();
  TForm1(const TForm1&) = delete;
  TForm1& operator=(const TForm1&) = delete;

  // The window's controls, as state.
  TRadioButton rbtnCentrex{"centrex", true};
  TRadioButton rbtnConnect{"connect", false};
  TReportLog RichEdit1;
  TStatusPanel StatusPanels[2] = {{100, ""}, {50, "Brisca NGN Halvorik v1.0"}};

  // The protocol clients, created with the window.
  std::unique_ptr<TIdTrivialFTP> IdTrivialFTP1;
  std::unique_ptr<TIdSNTP> IdSNTP1;
  std::unique_ptr<TIdDNSResolver> IdDNSResolver1;

  // The configuration file; made by FormCreate.
  std::unique_ptr<TIniFile> IniFile;

  // Checks one radio button and clears the other.
  void CheckProfile(TRadioButton& button);

  // Events. They raise what goes wrong; HandleEvent shows it in the error box.
  void FormCreate();
  void Button1Click();
  void StatusBar1Click();

  void GoCentrex();
  void GoConnect();
  int StringIndex(const std::string& key) const;
  void CreateIniFile();
  void ViewHelp();

  void checkTFTP(const std::string& host, const std::string& fileName);
  void checkNTP(const std::string& host);
  void checkDNSprepare(const std::string& serverList, const std::string& queryName);
  void checkDNS(const std::string& server, const std::string& queryName);

  const std::string& ExeName() const { return FExeName; }

 private:
  // Sets the status panel's text and paints the window at once.
  void ShowStatus(const std::string& text);

  TFormScreen& FScreen;
  std::string FExeName;

  // The DNS check's own helpers.
  // Appends the block of lines of one record of an answer.
  void ListDNSRecord(const TResultRecord& record);

  // The TFTP check's own helpers.

  // The NTP check's own helpers.

  // The window's own helpers.
};
