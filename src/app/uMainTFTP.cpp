// The TFTP check: downloads the profile's test file into memory and reports
// whether data came and how much. The bytes are kept only for their digest.
#include <exception>
#include <string>

#include "platform/Classes.h"
#include "platform/Clock.h"
#include "platform/Sha256.h"
#include "tftp/IdTrivialFTPBase.h"
#include "uMain.h"

namespace {

// Why no file came, for a monitoring system: the server's "file not found",
// silence from the start, or anything else. Silence is told by no datagram
// of the server having arrived, not by the exception's text: a server may
// send an error packet with the very words of our time-outs.
TTftpFault FaultOf(const std::exception& e, bool serverAnswered) {
  if (dynamic_cast<const EIdTFTPFileNotFound*>(&e) != nullptr) return TTftpFault::NotFound;
  const std::string text = e.what();
  if (!serverAnswered && (text == "Timeout" || text == "Transfer timed out"))
    return TTftpFault::NoAnswer;
  return TTftpFault::Other;
}

}  // namespace

void TForm1::checkTFTP(const std::string& host, const std::string& fileName) {
  if (fileName.empty() || host.empty()) return;
  ShowStatus("Checking TFTP...");
  TCheckFound found{TCheckKind::Tftp, host};
  TMemoryStream stream;
  IdTrivialFTP1->Host = host;
  RichEdit1.Add(DateTimeText(Clock().Now()));
  try {
    IdTrivialFTP1->Download(fileName, stream);
  } catch (const std::exception& e) {
    found.Answered = false;
    found.Error = ExceptionText(e);
    found.TftpFault = FaultOf(e, IdTrivialFTP1->TransferPort != 0);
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
  if (found.Answered || stream.Size() > 0)
    found.Sha256 = Sha256Hex(stream.Memory(), static_cast<std::size_t>(stream.Size()));
  CheckDone(found);
}
