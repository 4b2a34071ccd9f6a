// The main window's logic and state, without any window toolkit: start-up,
// the test run that walks a profile, the three checks and the help text. The
// two front ends in gui/ (Qt, Windows API) show this state and forward their
// events here.
#pragma once

#include <any>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/CheckKinds.h"
#include "app/ReportLog.h"
#include "dns/IdDNSResolver.h"
#include "platform/Clock.h"
#include "sntp/IdSNTP.h"
#include "tftp/IdTrivialFTP.h"

class TIniFile;
class TCheckRun;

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

// The name every DNS check asks for, in both profiles.
extern const char* const ServiceHostName;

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
  // The profile walk over one section of the INI: the checks its keys name,
  // in file order, then "Finish...". The one way into a test run for every
  // front end: the window's two profiles, and any section a program without
  // a window is given. It walks within the form's run (CheckRun.h), or
  // within one of its own when none goes.
  void GoProfile(const std::string& section);
  int StringIndex(const std::string& key) const;
  void CreateIniFile();
  void ViewHelp();

  virtual void checkTFTP(const std::string& host, const std::string& fileName);
  virtual void checkNTP(const std::string& host);
  virtual void checkDNSprepare(const std::string& serverList, const std::string& queryName);
  virtual void checkDNS(const std::string& server, const std::string& queryName);

  const std::string& ExeName() const { return FExeName; }
  // The configuration file's path, as FormCreate found it (ConfigPath.h);
  // empty before.
  std::string IniPath() const;

  // Told what each check found, once its lines are in the log.
  std::function<void(const TCheckFound&)> OnCheckDone;

  // For a kind's check (CheckKinds.h). Begins a check of Kind on Server:
  // shows Status in the status panel and paints the window at once, before
  // the check blocks in its exchange; tells the run; and gives the finding,
  // its time counted from here. Raises EIdStopped
  // instead when the run was stopped: no check begins after a stop.
  TCheckFound BeginCheck(const TCheckKind& kind, const std::string& server,
                         const std::string& status, std::any detail);
  // Ends a check's finding (its time taken) and tells OnCheckDone and the
  // run.
  void CheckDone(TCheckFound& found);
  // Whether the form's run has been asked to stop. A check whose exchange
  // failed (or found nothing) then ends with CheckStopped instead of
  // writing what it would have.
  bool StopRequested() const;
  // Ends a check that its run's stop cut short: failed, "stopped", told as
  // any other; then raises EIdStopped, which ends the run.
  [[noreturn]] void CheckStopped(TCheckFound& found);
  // The stop event of the form's run (null when none goes), for the client
  // of a kind that is not one of the form's three.
  std::shared_ptr<TIdStopEvent> RunStopEvent() const;

  // Whether the NTP check may set this machine's clock. The window's Start
  // does; a run for a monitoring system must not steer the clock of the
  // machine it runs on unless its caller asked, so it says so per run.
  bool MaySetClock = true;
  // Whether the TFTP check keeps the file it fetched in memory, as the
  // window does; a run without a window only hashes and counts it.
  bool KeepTftpFile = true;
  // The address family every check of a run must use (IdStack.h): faAny,
  // as the window does, or one its caller insists on.
  TIdFamily Family = faAny;
  // Whether a DNS answer with TC set is asked again over TCP, of the same
  // server, so that the check judges the whole answer. The window never
  // does: its report stays what it always was.
  bool DnsTcpFallback = false;

  // For a kind's check: Client is the one it sends with. It gets the run's
  // Family, and the address it sends to goes into the check's finding.
  void UseClient(TIdUDPBase& client);
  // True when Family is insisted on and Host has no address of it (a literal
  // of the other family, a name without one): Found is then failed with the
  // reason, and its check writes its Error line and ends it.
  bool WithoutFamily(TCheckFound& found, const std::string& host);
  // The address and family the check under way last sent to, into Found:
  // its CheckDone does it, and so does a run an error ended, for the check
  // the error broke off.
  void NoteAddress(TCheckFound& found) const;

 private:
  // Sets the status panel's text and paints the window at once.
  void ShowStatus(const std::string& text);
  // The client of the check that goes (UseClient), until its CheckDone.
  TIdUDPBase* FClient = nullptr;

  // The run attaches itself for its walk (null: it has ended): the clients
  // wait under its stop event, and the log tells it each line.
  friend class TCheckRun;
  void UseRun(TCheckRun* run);

  TFormScreen& FScreen;
  std::string FExeName;
  TCheckRun* FRun = nullptr;
};
