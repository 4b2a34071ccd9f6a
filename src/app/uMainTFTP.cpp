// The TFTP check: downloads the profile's test file and reports whether data
// came and how much. The bytes matter only for their digest: the window keeps
// them in memory as it always has, a run without a window hashes them as
// they arrive and keeps none (a server may send hundreds of MiB, and many
// scrapes may run at once).
#include "uMainTFTP.h"

#include <exception>
#include <string>

#include "platform/Classes.h"
#include "platform/Clock.h"
#include "platform/IniFiles.h"
#include "platform/Sha256.h"
#include "platform/SysUtils.h"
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

const char* FaultName(TTftpFault fault) {
  switch (fault) {
    case TTftpFault::NotFound:
      return "file_not_found";
    case TTftpFault::NoAnswer:
      return "no_answer";
    case TTftpFault::Other:
      return "other";
    case TTftpFault::None:
      break;
  }
  return nullptr;
}

// A stream that hashes and counts what is written to it and stores nothing.
// It can only be written at its end.
class THashingStream final : public TStream {
 public:
  std::int64_t Read(void*, std::int64_t) override { return 0; }
  std::int64_t Write(const void* buffer, std::int64_t count) override {
    if (count <= 0) return 0;
    FHash.Add(buffer, static_cast<std::size_t>(count));
    FSize += count;
    return count;
  }
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t to = origin == soBeginning ? offset : FSize + offset;
    if (to != FSize) throw EStreamError("A hashing stream cannot seek");
    return FSize;
  }
  std::int64_t Size() override { return FSize; }
  std::string HexDigest() { return FHash.HexDigest(); }

 private:
  TSha256 FHash;
  std::int64_t FSize = 0;
};

// A "tftp" key: its host, and the section's "tftpfile" with it.
TKeyChecks Plan(const TIniFile& ini, const std::string& section, const std::string& key) {
  TKeyChecks checks;
  const std::string fileName = ini.ReadString(section, "tftpfile", "");
  const std::string host = ini.ReadString(section, key, "");
  checks.Values = {host, fileName};
  // Without either, checkTFTP does nothing.
  if (!host.empty() && !fileName.empty()) checks.Servers = {host};
  return checks;
}

void Run(TForm1& form, const TKeyChecks& checks) {
  form.checkTFTP(checks.Values[0], checks.Values[1]);
}

TFields Fields(const TCheckFound& found) {
  const TTftpFound& tftp = found.Of<TTftpFound>();
  const char* fault = FaultName(tftp.Fault);
  return {{"size", TFieldValue::Integer(tftp.FileSize)},
          {"sha256", TFieldValue::TextOrNull(tftp.Sha256)},
          {"fault", fault != nullptr ? TFieldValue::Text(fault) : TFieldValue::Null()}};
}

std::vector<TMeasure> Measures(const TCheckFound& found, const TThresholds&) {
  TMeasure size;
  size.Name = "size";
  size.Value = static_cast<double>(found.Of<TTftpFound>().FileSize);
  size.Unit = TMeasureUnit::Bytes;
  size.Help = "The bytes of the TFTP file that arrived.";
  size.Minimum = 0;
  // Only of a whole file: a broken transfer's bytes over its time say
  // nothing of the link.
  if (!found.Answered || found.Seconds <= 0) return {size};
  TMeasure rate;
  rate.Name = "rate_bytes_per_second";
  rate.Value = size.Value / found.Seconds;
  rate.Unit = TMeasureUnit::Count;
  rate.Help = "The TFTP file's bytes over the time of its transfer.";
  rate.Minimum = 0;
  return {size, rate};
}

std::vector<std::string> Notes(const TCheckFound& found) {
  const std::string& digest = found.Of<TTftpFound>().Sha256;
  if (digest.empty()) return {};
  return {"SHA-256 of the file from " + found.Server + ": " + digest};
}

void Judge(const TCheckFound& found, const TThresholds& thresholds, TCheckJudgement& judgement) {
  const TTftpFound& tftp = found.Of<TTftpFound>();
  if (!found.Answered) {
    judgement.Worse(csCritical, tftp.Fault == TTftpFault::NotFound   ? "file not found"
                                : tftp.Fault == TTftpFault::NoAnswer ? "no answer"
                                                                     : found.Error);
  }
  if (!thresholds.ExpectSha256.empty() && !SameText(tftp.Sha256, thresholds.ExpectSha256))
    judgement.Worse(csCritical, tftp.Sha256.empty()
                                    ? "no file to compare with the expected SHA-256"
                                    : "SHA-256 " + tftp.Sha256 + " is not the expected " +
                                          thresholds.ExpectSha256);
}

}  // namespace

const TCheckKind TftpCheckKind{
    .Key = "tftp",
    .Name = "tftp",
    .Plan = Plan,
    .Run = Run,
    .Fields = Fields,
    .Measures = Measures,
    .Notes = Notes,
    .Judge = Judge,
};

void TForm1::checkTFTP(const std::string& host, const std::string& fileName) {
  if (fileName.empty() || host.empty()) return;
  TCheckFound found = BeginCheck(TftpCheckKind, host, "Checking TFTP...", TTftpFound{});
  TTftpFound& tftp = found.Of<TTftpFound>();
  TMemoryStream kept;
  THashingStream hashed;
  TStream& stream = KeepTftpFile ? static_cast<TStream&>(kept) : hashed;
  IdTrivialFTP1->Host = host;
  UseClient(*IdTrivialFTP1);
  RichEdit1.Add(DateTimeText(Clock().Now()));
  if (WithoutFamily(found, host)) {
    RichEdit1.Add("Checking " + host + " ... Error");
    RichEdit1.Add("");
    CheckDone(found);
    return;
  }
  try {
    IdTrivialFTP1->Download(fileName, stream);
    // A monitoring system times the transfer, not the wait after it that
    // only a lost acknowledgement would end early.
    if (IdTrivialFTP1->LastBlockAcknowledged != std::chrono::steady_clock::time_point{})
      found.Finished = IdTrivialFTP1->LastBlockAcknowledged;
  } catch (const std::exception& e) {
    // Stopped: the download did not fail, it was broken off.
    if (StopRequested()) CheckStopped(found);
    found.Answered = false;
    found.Error = ExceptionText(e);
    tftp.Fault = FaultOf(e, IdTrivialFTP1->TransferPort != 0);
    // Whatever went wrong, the log says only that it did. The size below is
    // still shown: a transfer that broke off midway did reach the server.
    RichEdit1.Add("Checking " + host + " ... Error");
  }
  const std::int64_t size = stream.Size();
  if (size > 0) {
    RichEdit1.Add("Checking " + host + " ... OK");
    RichEdit1.Add("Filesize=" + std::to_string(size));
  }
  RichEdit1.Add("");
  tftp.FileSize = size;
  if (found.Answered || size > 0)
    tftp.Sha256 = KeepTftpFile ? Sha256Hex(kept.Memory(), static_cast<std::size_t>(size))
                               : hashed.HexDigest();
  CheckDone(found);
}
