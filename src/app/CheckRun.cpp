#include "CheckRun.h"

#include <algorithm>

#include "uMain.h"

TCheckRun::TCheckRun(TForm1& form, std::shared_ptr<TIdStopEvent> stop)
    : FForm(form), FStop(stop ? std::move(stop) : std::make_shared<TIdStopEvent>()) {}

TCheckRun::~TCheckRun() = default;

void TCheckRun::Run(const std::string& section) {
  RunEvent([this, &section] { FForm.GoProfile(section); });
}

void TCheckRun::RunEvent(const std::function<void()>& event) {
  FCount = 0;
  FStarted = 0;
  FStopped = false;
  FInFlight.reset();
  // The form's clients wait under this run's stop, and its log tells this
  // run's listener, for as long as the walk goes; whatever ends it.
  struct TUse {
    TForm1& Form;
    TUse(TForm1& form, TCheckRun& run) : Form(form) { Form.UseRun(&run); }
    ~TUse() { Form.UseRun(nullptr); }
    TUse(const TUse&) = delete;
    TUse& operator=(const TUse&) = delete;
  } use(FForm, *this);
  try {
    event();
  } catch (const EIdStopped&) {
    FStopped = true;
  }
}

void TCheckRun::Starting(const TCheckFound& found) {
  ++FStarted;
  FInFlight = found;
  if (OnCheckStart) OnCheckStart({found.Kind, found.Server, FStarted, std::max(FCount, FStarted)});
}

void TCheckRun::Ended(const TCheckFound& found) {
  FInFlight.reset();
  if (OnCheckEnd) OnCheckEnd(found);
}
