#include "uMain.h"

#include "platform/IniFiles.h"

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

// Start-up, the test run and the help: filled in with the window.
void TForm1::FormCreate() {}
void TForm1::Button1Click() {}
void TForm1::StatusBar1Click() {}
void TForm1::GoCentrex() {}
void TForm1::GoConnect() {}
int TForm1::StringIndex(const std::string&) const { return -1; }
void TForm1::CreateIniFile() {}
void TForm1::ViewHelp() {}
