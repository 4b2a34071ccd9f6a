// The NTP check.
#include "platform/Clock.h"
#include "platform/Exception.h"
#include "uMain.h"

void TForm1::checkNTP(const std::string& host) {
  if (host.empty()) return;
  ShowStatus("Checking NTP...");
  TCheckFound found{"ntp", host};
  IdSNTP1->Host = host;
  // Taken before any exchange, so before the clock is changed.
  RichEdit1.Add(DateTimeText(Clock().Now()));
  const std::string line = "Checking date and time on NTP " + host;

  // Exchange 1 sets the clock; whether it could is not reported.
  try {
    IdSNTP1->SetLocalClock();
  } catch (const Exception& e) {
    found.Answered = false;
    found.Error = e.Message();
    RichEdit1.Add(line + " ... Error");
  }

  // Exchange 2 decides, and its answer is the time shown. Its failures are
  // not caught: they end the test run with the error box.
  const TDateTime serverTime = IdSNTP1->ServerTime();
  // Compared as text so that a missing answer is recognised under any date
  // format.
  if (DateTimeText(serverTime) == DateTimeText(0)) {
    RichEdit1.Add(line + " ... Error");
    found.Answered = false;
    if (found.Error.empty()) found.Error = "no answer";
  } else {
    RichEdit1.Add(line + " " + DateTimeText(serverTime) + " ... OK");
    found.ServerTime = serverTime;
    found.ClockOffset = IdSNTP1->ClockOffset();
    found.RoundTrip = IdSNTP1->RoundTrip();
  }
  RichEdit1.Add("");
  CheckDone(found);
}
