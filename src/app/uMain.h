// The main window's logic and state, without any window toolkit: start-up,
// the test run that walks a profile, the three checks and the help text. The
// two front ends in gui/ (Qt, Windows API) show this state and forward their
// events here.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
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

// Runs one of the form's event handlers as the window framework does: an
// exception that leaves it is shown in the error box (a full stop added when
// the message's last character sorts after ".") and goes no further, so the
// program runs on.
void HandleEvent(TFormScreen& screen, const std::function<void()>& handler);

// The text a user sees for an exception, in the error box and in a check's
// result alike. Our own exceptions (Exception and below) carry a message made
// to be shown, kept whole as a std::string: Message(), not what(), whose C
// string would end at the first NUL byte, should the text hold one. Any other
// exception (std::bad_alloc, a library's) has only what() to say. The form's
// checks (TFTP, DNS) and the error box of HandleEvent all ask this one rule.
std::string ExceptionText(const std::exception& e);

// The key names the profile walk knows, indexed from 1: tftp, ntp, dns.
extern const char* const KeyNames[4];
// The name every DNS check asks for, in both profiles.
extern const char* const ServiceHostName;

// What one check found, told to TForm1::OnCheckDone as the check ends, for a
// front end that reports more than the log's lines (tolvane-check). The
// window leaves OnCheckDone unset.
struct TCheckFound {
  TCheckFound(std::string kind, std::string server)
      : Kind(std::move(kind)), Server(std::move(server)) {}

  std::string Kind;                       // "tftp", "ntp" or "dns"
  std::string Server;                     // as the profile names it
  bool Answered = true;                   // the check wrote no Error line
  std::string Error;                      // why it did not, as far as the check knows
  double Seconds = 0;                     // how long the check took
  std::int64_t FileSize = 0;              // tftp: the bytes that arrived
  TDateTime ServerTime = 0;               // ntp: the time the OK line shows
  double ClockOffset = 0;                 // ntp: server - local, in days
  double RoundTrip = 0;                   // ntp: in days
  const TQueryResult* Records = nullptr;  // dns: the answer's records

  std::chrono::steady_clock::time_point Started = std::chrono::steady_clock::now();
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
  virtual ~TForm1();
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

  virtual void checkTFTP(const std::string& host, const std::string& fileName);
  virtual void checkNTP(const std::string& host);
  virtual void checkDNSprepare(const std::string& serverList, const std::string& queryName);
  virtual void checkDNS(const std::string& server, const std::string& queryName);

  const std::string& ExeName() const { return FExeName; }

  // Told what each check found, once its lines are in the log.
  std::function<void(const TCheckFound&)> OnCheckDone;

 private:
  // Sets the status panel's text and paints the window at once.
  void ShowStatus(const std::string& text);
  // Ends a check's finding (its time taken) and tells OnCheckDone.
  void CheckDone(TCheckFound& found);

  TFormScreen& FScreen;
  std::string FExeName;

  // The profile walk over one section: GoCentrex and GoConnect.
  void GoProfile(const std::string& section);
  // Appends the block of lines of one record of a DNS answer.
  void ListDNSRecord(const TResultRecord& record);
};
