#include "uMain.h"

#include <vector>

#include "CheckRun.h"
#include "net/IdException.h"
#include "platform/ConfigPath.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

// The operator's servers live under a reserved domain and documentation
// address ranges, so that a Start on the written defaults can never reach a
// real server: the names do not resolve and the addresses are not routed.
// The service host name is the build's setting TOLVANE_SERVICE_HOST
// (CMakeLists.txt), where the tests that serve a zone for it find it too.
const char* const ServiceHostName = TOLVANE_SERVICE_HOST;

namespace {

struct TIniDefault {
  const char* Section;
  const char* Ident;
  const char* Value;
};

// The default configuration, in the order it is written.
const TIniDefault kIniDefaults[] = {
    {"centrex", "tftp", "tftp.centrex.brisca.example.net"},
    {"centrex", "tftpfile", "test/ngn/zk/test_centrex.txt"},
    {"centrex", "ntp", "ntp.centrex.brisca.example.net"},
    {"centrex", "dns", "198.51.100.53;198.51.100.54"},
    {"connect", "tftp", "tftp.connect.brisca.example.net"},
    {"connect", "tftpfile", "tst/test_file_connect.txt"},
    {"connect", "ntp", "ntp.connect.brisca.example.net"},
    {"connect", "dns", "203.0.113.53;203.0.113.54"},
};

// The help, in Czech (UTF-8).
const char* const kHelpLines[] = {
    "Program pro kontrolu dostupnosti TFPT, NTP a DNS.",
    "",
    "Po spuštění program vytvoří ini soubor, který je rozdělen na dvě sekce, centrex",
    "a connect. V těchto sekcích jsou základní parametry, se kterými program",
    "pracuje.",
    "",
    "tftp --> jméno tftp serveru",
    "tftpfile --> jméno souboru ke stažení, soubor je stažen do paměti PC, pokud",
    "je transfer úspěšný, ukáže velikost souboru.",
    "ntp --> jméno ntp serveru, pokud je ntp dostupný, nastaví čas na vašem PC",
    "dns --> IP adresy DNS serverů, odděleny středníkem",
    "",
    "INI soubor je možné editovat, např. počet DNS není",
    "omezen, je možno přidávat další, nutno oddělit středníkem",
    "",
    "V horní liště vyberete, zda chcete testovat dostupnost pro centrex nebo connect.",
    "Program spustíte tlačítkem Start. V dolní liště program indikuje, co právě vykonává.",
    "V některých případech může testování trvat trochu déle, prosím tedy o strpení.",
    "Ukončení testování je indikováno v dolní liště nápisem Finish.",
};

}  // namespace

std::string ExceptionText(const std::exception& e) {
  if (const auto* ours = dynamic_cast<const Exception*>(&e)) return ours->Message();
  return e.what();
}

void HandleEvent(TFormScreen& screen, const std::function<void()>& handler) {
  std::string message;
  try {
    handler();
    return;
  } catch (const std::exception& e) {
    message = ExceptionText(e);
  } catch (...) {
    message = "Unknown error";
  }
  if (!message.empty() && static_cast<unsigned char>(message.back()) > '.') message += '.';
  screen.ShowError(message);
}

TForm1::TForm1(TFormScreen& screen, std::string exeName)
    : FScreen(screen), FExeName(std::move(exeName)) {
  IdTrivialFTP1 = std::make_unique<TIdTrivialFTP>();
  IdTrivialFTP1->BroadcastEnabled = true;
  IdTrivialFTP1->Port = 69;
  IdTrivialFTP1->ReceiveTimeout = 1000;
  IdTrivialFTP1->TransferMode = tfNetAscii;
  IdTrivialFTP1->RequestedBlockSize = 1400;
  IdTrivialFTP1->SetActive(true);

  IdSNTP1 = std::make_unique<TIdSNTP>();
  IdSNTP1->BroadcastEnabled = true;
  IdSNTP1->Port = 123;
  IdSNTP1->ReceiveTimeout = 1000;
  IdSNTP1->SetActive(true);

  IdDNSResolver1 = std::make_unique<TIdDNSResolver>();
  IdDNSResolver1->Port = 53;
  IdDNSResolver1->ReceiveTimeout = 4000;
  IdDNSResolver1->QueryRecords = {qtSTAR};
  IdDNSResolver1->SetActive(true);
}

TForm1::~TForm1() = default;

void TForm1::CheckProfile(TRadioButton& button) {
  rbtnCentrex.Checked = &button == &rbtnCentrex;
  rbtnConnect.Checked = &button == &rbtnConnect;
}

void TForm1::ShowStatus(const std::string& text) {
  StatusPanels[0].Text = text;
  FScreen.Repaint();
}

TCheckFound TForm1::BeginCheck(const TCheckKind& kind, const std::string& server,
                               const std::string& status, std::any detail) {
  if (StopRequested()) throw EIdStopped();
  ShowStatus(status);
  TCheckFound found(kind, server, std::move(detail));
  if (FRun != nullptr) FRun->Starting(found);
  return found;
}

void TForm1::UseClient(TIdUDPBase& client) {
  client.Family = Family;
  client.LastAddress.reset();
  FClient = &client;
}

bool TForm1::WithoutFamily(TCheckFound& found, const std::string& host) {
  if (Family == faAny) return false;
  try {
    ResolveHost(host, Family);
    return false;
  } catch (const EIdSocketError& e) {
    // Any other failure (an unknown name) is the exchange's to report, as
    // without a family.
    if (e.ErrorCode() != 10047 && e.ErrorCode() != 11004) return false;
  }
  found.Answered = false;
  found.Error = Family == faIPv4 ? "no IPv4 address" : "no IPv6 address";
  return true;
}

void TForm1::NoteAddress(TCheckFound& found) const {
  if (FClient != nullptr && FClient->LastAddress) {
    found.Address = FClient->LastAddress->Text();
    found.Family = FClient->LastAddress->IsIPv4() ? "ipv4" : "ipv6";
  }
}

void TForm1::CheckDone(TCheckFound& found) {
  NoteAddress(found);
  FClient = nullptr;
  found.Seconds = std::chrono::duration<double>(
                      found.Finished.value_or(std::chrono::steady_clock::now()) - found.Started)
                      .count();
  if (OnCheckDone) OnCheckDone(found);
  if (FRun != nullptr) FRun->Ended(found);
}

bool TForm1::StopRequested() const { return FRun != nullptr && FRun->StopRequested(); }

std::shared_ptr<TIdStopEvent> TForm1::RunStopEvent() const {
  return FRun != nullptr ? FRun->StopEvent() : nullptr;
}

void TForm1::CheckStopped(TCheckFound& found) {
  found.Answered = false;
  found.Stopped = true;
  found.Error = "stopped";
  CheckDone(found);
  throw EIdStopped();
}

void TForm1::UseRun(TCheckRun* run) {
  FRun = run;
  const std::shared_ptr<TIdStopEvent> stop = run != nullptr ? run->StopEvent() : nullptr;
  IdTrivialFTP1->StopEvent = stop;
  IdSNTP1->StopEvent = stop;
  IdDNSResolver1->StopEvent = stop;
  RichEdit1.OnLineAdded = nullptr;
  if (run != nullptr && run->OnLine) RichEdit1.OnLineAdded = run->OnLine;
}

void TForm1::FormCreate() {
  // A folder we cannot enter changes nothing that matters: the configuration
  // path below is absolute.
  SetCurrentDir(ExtractFilePath(FExeName));
  // Beside the program, or in the user's configuration folder when the
  // program is installed where it cannot write (ConfigPath.h).
  const std::string iniPath = ConfigurationPath(FExeName);
  IniFile = std::make_unique<TIniFile>(iniPath);
  if (!FileExists(iniPath)) {
    ForceDirectories(ExtractFilePath(iniPath));  // a failure shows in the write below
    CreateIniFile();
  }
  ViewHelp();
}

std::string TForm1::IniPath() const { return IniFile ? IniFile->FileName() : std::string(); }

void TForm1::Button1Click() {
  RichEdit1.Clear();
  if (rbtnCentrex.Checked) {
    GoCentrex();
  } else {
    GoConnect();
  }
}

void TForm1::StatusBar1Click() { ViewHelp(); }

void TForm1::GoCentrex() { GoProfile("centrex"); }

void TForm1::GoConnect() { GoProfile("connect"); }

void TForm1::GoProfile(const std::string& section) {
  if (FRun == nullptr) {
    TCheckRun run(*this);
    run.Run(section);
    return;
  }
  if (!IniFile || !IniFile->SectionExists(section)) return;
  // The section is read once, at the start: every check the run will make
  // is known before the first one begins. An edit to the file counts at the
  // next Start.
  std::vector<TKeyChecks> plan;
  int count = 0;
  for (const std::string& key : IniFile->ReadSection(section)) {
    const int index = StringIndex(key);
    // "tftpfile" is read with its "tftp"; other keys mean nothing here.
    if (index < 1) continue;
    const TCheckKind& kind = *CheckKinds()[static_cast<std::size_t>(index - 1)];
    TKeyChecks checks = kind.Plan(*IniFile, section, key);
    checks.Kind = &kind;
    count += static_cast<int>(checks.Servers.size());
    plan.push_back(std::move(checks));
  }
  FRun->Planned(count);
  for (const TKeyChecks& checks : plan) {
    if (FRun->StopRequested()) throw EIdStopped();
    checks.Kind->Run(*this, checks);
  }
  StatusPanels[0].Text = "Finish...";
}

int TForm1::StringIndex(const std::string& key) const {
  const std::vector<const TCheckKind*>& kinds = CheckKinds();
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (SameText(key, kinds[i]->Key)) return static_cast<int>(i) + 1;
  }
  return -1;
}

void TForm1::CreateIniFile() {
  for (const TIniDefault& d : kIniDefaults) IniFile->WriteString(d.Section, d.Ident, d.Value);
  IniFile->UpdateFile();
}

void TForm1::ViewHelp() {
  RichEdit1.Clear();
  for (const char* line : kHelpLines) RichEdit1.Add(line);
}
