// The TFTP check: downloads the profile's test file into memory and reports
// whether data came and how much. The bytes themselves are thrown away.
#include <exception>
#include <string>

#include "platform/Classes.h"
#include "platform/Clock.h"
#include "uMain.h"

void TForm1::checkTFTP(const std::string& host, const std::string& fileName) {
  if (fileName.empty() || host.empty()) return;
  ShowStatus("Checking TFTP...");
  TCheckFound found{"tftp", host};
  TMemoryStream stream;
  IdTrivialFTP1->Host = host;
  RichEdit1.Add(DateTimeText(Clock().Now()));
  try {
    IdTrivialFTP1->Download(fileName, stream);
  } catch (const std::exception& e) {
    found.Answered = false;
    found.Error = ExceptionText(e);
    // Whatever went wrong, the log says only that it did. The size below is
    // still shown: a transfer that broke off midway did reach the server.
    RichEdit1.Add("Checking " + host + " ... Error");
  }
  if (stream.Size() > 0) {
    RichEdit1.Add("Checking " + host + " ... OK");
    RichEdit1.Add("Filesize=" + std::to_string(stream.Size()));
  }
  RichEdit1.Add("");
  found.FileSize = stream.Size();
  CheckDone(found);
}
