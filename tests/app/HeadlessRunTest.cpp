// What a program without a window makes of the form's findings: the SHA-256
// of a TFTP file, why no file came, and each check's state against the
// thresholds a monitoring system sets.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/CheckRun.h"
#include "app/HeadlessRun.h"
#include "app/uMainDNS.h"
#include "app/uMainNTP.h"
#include "app/uMainTFTP.h"
#include "platform/IniFiles.h"
#include "platform/Sha256.h"
#include "support/form/FormOnScreen.h"
#include "support/servers/ChildProcess.h"
#include "support/servers/UdpPeer.h"
#include "tftp/IdTrivialFTPBase.h"
#include "tftp/TftpTestSupport.h"

namespace {

// Each state against the thresholds: beyond a threshold is its state (the
// critical one winning), the NTP offset counts either way, and a digest
// other than the expected one is CRITICAL whatever its letters' case.
TEST(CheckJudgement, ThresholdsAndDigestsMakeTheState) {
  TThresholds none;
  TThresholds set;
  set.OffsetWarning = 0.5;
  set.OffsetCritical = 1;
  set.TimeWarning = 2;
  set.TimeCritical = 5;
  const std::string digest = Sha256Hex("file");
  TThresholds expect;
  expect.ExpectSha256 = digest;
  TThresholds expectUpper;
  for (const char c : digest) expectUpper.ExpectSha256 += static_cast<char>(std::toupper(c));
  TThresholds expectOther;
  expectOther.ExpectSha256 = Sha256Hex("other");

  const auto ntp = [](double offset, double seconds = 0.01) {
    TNtpFound ntp;
    ntp.HasTime = true;
    ntp.OffsetSeconds = offset;
    TCheckFound f(NtpCheckKind, "ntp", ntp);
    f.Seconds = seconds;
    return f;
  };
  // A server's own state: stratum, root delay and dispersion.
  const auto server = [](int stratum, double delay, double dispersion) {
    TNtpFound ntp;
    ntp.HasTime = ntp.HasReply = true;
    ntp.Server.Stratum = stratum;
    ntp.Server.RootDelaySeconds = delay;
    ntp.Server.RootDispersionSeconds = dispersion;
    return TCheckFound(NtpCheckKind, "ntp", ntp);
  };
  TThresholds serverSet;
  serverSet.StratumWarning = 2;
  serverSet.StratumCritical = 4;
  serverSet.RootDistanceWarning = 0.1;
  serverSet.RootDistanceCritical = 0.5;
  TThresholds expected = set;
  expected.OffsetExpected = -2;
  const auto tftp = [&](TTftpFault fault, std::string sha = "") {
    TTftpFound tftp;
    tftp.Fault = fault;
    TCheckFound f(TftpCheckKind, "tftp", tftp);
    f.Answered = fault == TTftpFault::None;
    f.Error = f.Answered ? "" : "Timeout";
    f.Of<TTftpFound>().Sha256 = f.Answered && sha.empty() ? Sha256Hex("file") : sha;
    return f;
  };
  const struct {
    const char* name;
    TCheckFound found;
    TThresholds thresholds;
    TCheckStatus status;
    std::string why;
  } cases[] = {
      {"no thresholds", ntp(30), none, csOK, ""},
      {"offset within", ntp(0.5), set, csOK, ""},
      {"offset ahead", ntp(0.6), set, csWarning, "offset 0.6 s > 0.5 s"},
      {"offset behind", ntp(-0.6), set, csWarning, "offset 0.6 s > 0.5 s"},
      {"offset far behind", ntp(-1.5), set, csCritical, "offset 1.5 s > 1 s"},
      // A threshold is the last value that is still within it.
      {"offset at the critical threshold", ntp(-1), set, csWarning, "offset 1 s > 0.5 s"},
      {"time at the warning threshold", ntp(0, 2), set, csOK, ""},
      {"time at the critical threshold", ntp(0, 5), set, csWarning, "time 5 s > 2 s"},
      {"slow", ntp(0, 3), set, csWarning, "time 3 s > 2 s"},
      {"slow and off", ntp(1.5, 6), set, csCritical, "offset 1.5 s > 1 s, time 6 s > 5 s"},
      {"stratum and root distance within", server(2, 0.1, 0.05), serverSet, csOK, ""},
      {"stratum above", server(3, 0, 0), serverSet, csWarning, "stratum 3 > 2"},
      {"stratum far above", server(16, 0, 0), serverSet, csCritical, "stratum 16 > 4"},
      // Root distance: half the delay and all the dispersion.
      {"root distance above", server(1, 0.1, 0.06), serverSet, csWarning,
       "root distance 0.11 s > 0.1 s"},
      {"root distance far above", server(1, 0.2, 0.45), serverSet, csCritical,
       "root distance 0.55 s > 0.5 s"},
      {"server thresholds unset", server(16, 9, 9), none, csOK, ""},
      {"the expected offset", ntp(-2.4), expected, csOK, ""},
      {"near the expected offset", ntp(-1.4), expected, csWarning,
       "offset from expected 0.6 s > 0.5 s"},
      {"no offset, far from the expected", ntp(0), expected, csCritical,
       "offset from expected 2 s > 1 s"},
      {"file as expected", tftp(TTftpFault::None), expect, csOK, ""},
      {"expected digest in capitals", tftp(TTftpFault::None), expectUpper, csOK, ""},
      {"another file", tftp(TTftpFault::None), expectOther, csCritical,
       "SHA-256 " + digest + " is not the expected " + expectOther.ExpectSha256},
      {"file not found", tftp(TTftpFault::NotFound), none, csCritical, "file not found"},
      {"no answer", tftp(TTftpFault::NoAnswer), none, csCritical, "no answer"},
      {"no file but one expected", tftp(TTftpFault::NoAnswer), expect, csCritical,
       "no answer, no file to compare with the expected SHA-256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const TCheckJudgement judgement = JudgeCheck(c.found, c.thresholds);
    EXPECT_EQ(StatusName(judgement.Status), std::string(StatusName(c.status)));
    EXPECT_EQ(judgement.Why, c.why);
  }

  // The run: its worst check, wherever it stands, UNKNOWN when it checked
  // nothing, and CRITICAL when an error ended it.
  THeadlessRun run;
  EXPECT_EQ(WorstStatus(run), csUnknown);
  run.Findings = {ntp(1.5), ntp(0.6), ntp(0)};
  EXPECT_EQ(WorstStatus(run, set), csCritical);
  run.Findings = {ntp(0.6), ntp(0)};
  EXPECT_EQ(WorstStatus(run, set), csWarning);
  EXPECT_EQ(WorstStatus(run), csOK);
  run.RunError = "Socket Error # 11001";
  EXPECT_EQ(WorstStatus(run), csCritical);
}

// The monitoring plugins' ranges: alert outside the range, or inside it
// with "@", the ends being within it; a plain number keeps its old meaning
// (above it alerts). What is not a range is refused, not read as another.
TEST(CheckJudgement, RangesAlertOutsideOrInsideWithTheirEndsWithin) {
  const struct {
    const char* text;
    std::vector<double> fine, alert;
  } ranges[] = {
      {"10", {0, 5, 10}, {-0.5, 10.01}},
      {"0.5", {0, 0.5}, {0.51}},
      {"10:", {10, 1e9}, {9.9, 0, -1}},
      {"~:10", {-1e9, 10}, {10.01}},
      {"10:20", {10, 15, 20}, {9.99, 20.01}},
      {"@10:20", {9.99, 20.01, 0}, {10, 15, 20}},
      {":10", {0, 10}, {-1, 11}},
      {"-1:1", {-1, 0, 1}, {-1.01, 1.01}},
      {"5:5", {5}, {4.99, 5.01}},
  };
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.text);
    const std::optional<TRange> range = TRange::Parse(r.text);
    ASSERT_TRUE(range);
    EXPECT_EQ(range->Text, r.text);
    for (const double v : r.fine) EXPECT_FALSE(range->Alerts(v)) << v;
    for (const double v : r.alert) EXPECT_TRUE(range->Alerts(v)) << v;
  }
  for (const char* bad : {"", "soon", "-1", "20:10", "@", ":", "~", "1:2:3", "nan", "inf", "~:inf",
                          " 5", "5 ", "@@1:2", "1e999", "0x"})
    EXPECT_FALSE(TRange::Parse(bad)) << "'" << bad << "'";

  // The state says which end was passed, or the range alerted inside.
  const auto time = [](double seconds) {
    TCheckFound f(NtpCheckKind, "ntp", TNtpFound{});
    f.Answered = true;
    f.Of<TNtpFound>().HasTime = true;
    f.Seconds = seconds;
    return f;
  };
  TThresholds set;
  set.TimeWarning = TRange::Parse("0.5:2");
  set.TimeCritical = TRange::Parse("@3:4");
  EXPECT_EQ(JudgeCheck(time(1), set).Status, csOK);
  EXPECT_EQ(JudgeCheck(time(0.25), set).Why, "time 0.25 s < 0.5 s");
  EXPECT_EQ(JudgeCheck(time(2.5), set).Why, "time 2.5 s > 2 s");
  const TCheckJudgement inside = JudgeCheck(time(3.5), set);
  EXPECT_EQ(inside.Status, csCritical);
  EXPECT_EQ(inside.Why, "time 3.5 s in @3:4");
}

// The report says only "Error" for any TFTP failure; the finding tells a
// server's "file not found" from one that never answers (whatever its error
// packet says), and keeps the digest of what arrived.
TEST(TftpFinding, FileNotFoundAndNoAnswerAreToldApart) {
  const struct {
    const char* name;
    std::string reply;  // empty: silence
    TTftpFault fault;
  } cases[] = {
      {"file not found", std::string("\0\5\0\1nope\0", 10), TTftpFault::NotFound},
      {"access violation", std::string("\0\5\0\2no\0", 8), TTftpFault::Other},
      {"silence", "", TTftpFault::NoAnswer},
      // A server that answers with our own time-out texts has still answered.
      {"an error named Timeout", std::string("\0\5\0\0Timeout\0", 12), TTftpFault::Other},
      {"an error named Transfer timed out", std::string("\0\5\0\0Transfer timed out\0", 23),
       TTftpFault::Other},
      {"a file", std::string("\0\3\0\1abc", 7), TTftpFault::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UdpPeer peer;
    peer.SetScript([&c](UdpPeer& p, const Datagram& q) {
      if (!c.reply.empty() && q.Data.size() > 1 && q.Data[1] == 1) p.Reply(q, c.reply);
    });
    FormOnScreen t;
    t.form.IdTrivialFTP1->Port = peer.Port();
    t.form.IdTrivialFTP1->ReceiveTimeout = 300;
    std::vector<TCheckFound> found;
    t.form.OnCheckDone = [&found](const TCheckFound& f) { found.push_back(f); };
    t.form.checkTFTP("127.0.0.1", "test.txt");
    ASSERT_EQ(found.size(), 1u);
    const TTftpFound& tftp = found[0].Of<TTftpFound>();
    EXPECT_EQ(static_cast<int>(tftp.Fault), static_cast<int>(c.fault));
    EXPECT_EQ(found[0].Answered, c.fault == TTftpFault::None);
    EXPECT_EQ(tftp.Sha256, c.fault == TTftpFault::None ? Sha256Hex("abc") : "");
    const std::vector<std::string>& lines = t.form.RichEdit1.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[1], c.fault == TTftpFault::None ? "Checking 127.0.0.1 ... OK"
                                                    : "Checking 127.0.0.1 ... Error");
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif

// This process's resident memory, in KiB, now (VmRSS) or at its peak
// (VmHWM); writing 5 to clear_refs sets the peak to now.
long ResidentKiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  return -1;
}

// A run without a window hashes a large TFTP file as it arrives and keeps
// none of it; its lines, size and digest are the window's, which keeps the
// file.
TEST(TftpFinding, ARunWithoutAWindowKeepsNoCopyOfTheFile) {
  constexpr std::size_t kBlock = 1400;
  constexpr long kBlocks = 48L * 1024 * 1024 / kBlock;  // the last one short
  const auto payload = [](long block) {
    std::string bytes(block == kBlocks ? kBlock / 3 : kBlock, static_cast<char>('A' + block % 26));
    bytes[0] = static_cast<char>(block >> 8);
    bytes[1] = static_cast<char>(block);
    return bytes;
  };
  TSha256 expected;
  std::int64_t size = 0;
  for (long block = 1; block <= kBlocks; ++block) {
    const std::string bytes = payload(block);
    expected.Add(bytes);
    size += static_cast<std::int64_t>(bytes.size());
  }
  const std::string digest = expected.HexDigest();

  std::vector<std::string> windowLines;
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "window" : "without a window");
    long sent = 0;  // the peer's thread's alone
    UdpPeer peer;
    // Grants the block size asked for, then sends block n on the
    // acknowledgement of n - 1, made on the spot so that the peer holds no
    // copy either.
    peer.SetScript([&](UdpPeer& p, const Datagram& q) {
      const std::uint16_t op = tftptest::OpcodeOf(q.Data);
      if (op == TFTP_RRQ) {
        p.Reply(q, tftptest::OackPacket(tftptest::Zeroed("blksize") +
                                        tftptest::Zeroed(std::to_string(kBlock))));
      } else if (op == TFTP_ACK && q.Data.size() == 4) {
        // The 16-bit number wraps; the blocks go one at a time.
        const long acked = DecodeWord(q.Data, 2);
        if (acked == (sent & 0xFFFF) && sent < kBlocks) {
          ++sent;
          p.Reply(q,
                  tftptest::DataPacket(static_cast<std::uint16_t>(sent & 0xFFFF), payload(sent)));
        }
      }
    });
    FormOnScreen t;
    t.form.KeepTftpFile = keep;
    t.form.IdTrivialFTP1->Port = peer.Port();
    std::vector<TCheckFound> found;
    t.form.OnCheckDone = [&found](const TCheckFound& f) { found.push_back(f); };
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    const long before = ResidentKiB("VmRSS");
    t.form.checkTFTP("127.0.0.1", "big.bin");
    const long grown = ResidentKiB("VmHWM") - before;
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].Answered) << found[0].Error;
    EXPECT_EQ(found[0].Of<TTftpFound>().FileSize, size);
    EXPECT_EQ(found[0].Of<TTftpFound>().Sha256, digest);
    std::vector<std::string> lines = t.form.RichEdit1.Lines();
    ASSERT_FALSE(lines.empty());
    lines.erase(lines.begin());  // the time
    if (keep) {
      windowLines = lines;
      EXPECT_EQ(lines, (std::vector<std::string>{"Checking 127.0.0.1 ... OK",
                                                 "Filesize=" + std::to_string(size), ""}));
    } else {
      EXPECT_EQ(lines, windowLines);
      // 48 MiB came; a few MiB of the test's own bookkeeping are allowed.
      // (Without /proc, as under Wine, only the finding is compared; so
      // too under AddressSanitizer, whose quarantine keeps what was freed.)
      if (before >= 0 && !kAddressSanitizer) {
        EXPECT_LT(grown, 12 * 1024) << "KiB";
      }
    }
  }
}

// A form for a whole run: its INI in a folder of the test's own, every client
// sent to one silent scripted peer and given Timeout to wait.
struct RunOnScreen {
  explicit RunOnScreen(const std::string& ini, int timeout = 100) {
    WriteFile(Dir + "/site.ini", ini);
    t.form.IniFile = std::make_unique<TIniFile>(Dir + "/site.ini");
    for (TIdUDPClient* client : {static_cast<TIdUDPClient*>(t.form.IdTrivialFTP1.get()),
                                 static_cast<TIdUDPClient*>(t.form.IdSNTP1.get()),
                                 static_cast<TIdUDPClient*>(t.form.IdDNSResolver1.get())}) {
      client->Port = Peer.Port();
      client->ReceiveTimeout = timeout;
    }
  }
  ~RunOnScreen() { RemoveTree(Dir); }
  RunOnScreen(const RunOnScreen&) = delete;
  RunOnScreen& operator=(const RunOnScreen&) = delete;

  UdpPeer Peer;  // silent
  const std::string Dir = MakeTempDir("tolvane-run");
  FormOnScreen t;
};

// The run lists the section's checks first (a DNS list one check a server,
// keys that run nothing left out), then tells each as it starts, with its
// number and the run's count, and as it ends, after its lines, each of which
// it heard as it was added.
TEST(CheckRun, TellsEachCheckAsItStartsAndEndsWithItsNumber) {
  RunOnScreen r(
      "[lab]\r\nntp=127.0.0.1\r\nfoo=bar\r\ntftp=127.0.0.1\r\ntftpfile=f\r\n"
      "dns=127.0.0.1;localhost\r\ntftp=\r\n");
  TCheckRun run(r.t.form);
  std::vector<std::string> events;
  std::vector<std::string> heard;
  run.OnCheckStart = [&](const TCheckStart& c) {
    events.push_back("start " + std::string(c.Kind->Name) + " " + c.Server + " " +
                     std::to_string(c.Number) + "/" + std::to_string(c.Count));
  };
  run.OnCheckEnd = [&](const TCheckFound& f) {
    events.push_back("end " + std::string(f.Kind->Name) + " " + f.Server + " after line " +
                     std::to_string(heard.size()));
  };
  run.OnLine = [&](const std::string& line) { heard.push_back(line); };
  run.Run("LAB");
  EXPECT_FALSE(run.Stopped());
  EXPECT_EQ(heard, r.t.form.RichEdit1.Lines());
  // Each check's block of lines ends with an empty one; its end is told
  // after it.
  std::vector<std::string> ends;
  for (std::size_t i = 0; i < heard.size(); ++i)
    if (heard[i].empty()) ends.push_back(std::to_string(i + 1));
  ASSERT_EQ(ends.size(), 4u);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "start ntp 127.0.0.1 1/4", "end ntp 127.0.0.1 after line " + ends[0],
                        "start tftp 127.0.0.1 2/4", "end tftp 127.0.0.1 after line " + ends[1],
                        "start dns 127.0.0.1 3/4", "end dns 127.0.0.1 after line " + ends[2],
                        "start dns localhost 4/4", "end dns localhost after line " + ends[3]}));
  EXPECT_EQ(r.t.form.StatusPanels[0].Text, "Finish...");
  // Nothing listens once the run is over.
  r.t.form.RichEdit1.Add("after");
  EXPECT_EQ(heard.size(), r.t.form.RichEdit1.Count() - 1);
  EXPECT_FALSE(r.t.form.IdSNTP1->StopEvent);
}

// Stop from another thread while a silent server is waited for: the check
// in flight ends as stopped, without an Error line or any other line it
// would have written after its wait, no later check starts, nothing reaches
// the error box, and the run says it was stopped. Each kind has its own way
// through a failed exchange, so each is stopped once.
TEST(CheckRun, AStopEndsTheWaitAndTheRunWithoutAnErrorLine) {
  const std::string q = ServiceHostName;
  const struct {
    const char* Name;
    std::string Key;
    std::vector<std::string> Lines;  // after the time stamp, where the kind writes one
    bool Stamp;
  } cases[] = {
      {"tftp", "tftp=127.0.0.1\r\ntftpfile=f", {}, true},
      {"ntp", "ntp=127.0.0.1", {}, true},
      {"dns",
       "dns=127.0.0.1",
       {"Check DNS 127.0.0.1 for " + q, "--------------------------------------------"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // Every wait 3 s; after it, two more silent servers.
    RunOnScreen r("[lab]\r\n" + c.Key + "\r\ndns=127.0.0.1;127.0.0.1\r\n", 3000);
    TCheckRun run(r.t.form);
    std::vector<TCheckFound> found;
    run.OnCheckEnd = [&](const TCheckFound& f) { found.push_back(f); };
    std::chrono::steady_clock::time_point stopped;
    std::thread stopper([&] {
      r.Peer.WaitForCount(1);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      stopped = std::chrono::steady_clock::now();
      run.Stop();
    });
    HandleEvent(r.t.screen, [&] { run.Run("lab"); });
    const auto ended = std::chrono::steady_clock::now();
    stopper.join();

    EXPECT_TRUE(run.Stopped());
    EXPECT_TRUE(r.t.screen.Errors.empty());
    // Well before the wait in flight would have run out.
    EXPECT_LT(std::chrono::duration<double>(ended - stopped).count(), 1.5);
    std::vector<std::string> lines = r.t.form.RichEdit1.Lines();
    if (c.Stamp && !lines.empty()) lines.erase(lines.begin());
    EXPECT_EQ(lines, c.Lines);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].Kind->Name, std::string(c.Name));
    EXPECT_TRUE(found[0].Stopped);
    EXPECT_FALSE(found[0].Answered);
    EXPECT_EQ(found[0].Error, "stopped");
    EXPECT_EQ(JudgeCheck(found[0], {}).Why, "stopped");
    EXPECT_NE(r.t.form.StatusPanels[0].Text, "Finish...");
  }
}

}  // namespace
