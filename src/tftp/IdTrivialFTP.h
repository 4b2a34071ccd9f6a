// TFTP client: downloads one file from a TFTP server into a stream.
//
// The transfer runs in lock step (RFC 1350): the read request goes out once to
// Host:Port, and every DATA block from the server is acknowledged as it
// arrives; nothing is retransmitted. Only the block after the last one stored
// is stored; a repeat of the last one is acknowledged again (our
// acknowledgement got lost), and an option acknowledgement counts only as the
// server's first answer. Each wait for the server is the UDP component's reply
// wait (net/IdUDPBase.h) of at most ReceiveTimeout milliseconds: a datagram
// from anyone but the server, and any other packet out of sequence, is thrown
// away and the wait goes on with what is left of that deadline, so foreign or
// stale traffic can neither end a transfer early nor keep it waiting longer.
// The whole download ends after MaxTransferTimeMs at the latest.
//
// A stop (StopEvent, net/IdStopEvent.h) ends the download at once in every
// phase with EIdStopped, also in the final wait, where the file is whole:
// the caller asked for the stop and learns that it came. The stream keeps
// what arrived. The server is sent nothing more, not even an error packet:
// a stopped component sends nothing at all (net/IdUDPBase.h), so no
// acknowledgement can slip out after the stop either, and the server loses
// little by it. The download closes its socket as it ends, so the server's
// next resend is answered "port unreachable", which ends the transfer at a
// server that watches for it, and its own time-out ends it otherwise, as
// after any client that went away. In the final wait the server has our
// last acknowledgement: an error packet there would only make a whole
// transfer look failed in its log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "net/IdUDPBase.h"
#include "platform/Classes.h"

enum TIdTFTPMode { tfNetAscii = 0, tfOctet = 1 };

// The most a download stores, in bytes: far above any test file, and low
// enough that a server that never sends a short block, or a file of many
// GiB, cannot make the program use up the machine's memory.
constexpr std::int64_t kMaxDownloadSize = std::int64_t{256} * 1024 * 1024;

// The longest a download may take, in milliseconds, however steadily the
// server keeps it alive: a server that drips one block a second would
// otherwise hold the check, and the window, for as long as it likes.
constexpr int kMaxTransferTimeMs = 60 * 1000;

enum TWorkMode { wmRead = 0, wmWrite = 1 };

using TWorkBeginEvent =
    std::function<void(TIdUDPBase* Sender, TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
using TWorkEvent =
    std::function<void(TIdUDPBase* Sender, TWorkMode AWorkMode, std::int64_t AWorkCount)>;
using TWorkEndEvent = std::function<void(TIdUDPBase* Sender, TWorkMode AWorkMode)>;

class TIdTrivialFTP : public TIdUDPClient {
 public:
  TIdTrivialFTP();

  TIdTFTPMode TransferMode = tfOctet;
  // The blksize option of every read request.
  int RequestedBlockSize = 1500;

  // Progress: OnWorkBegin once at the start (size 0: not known in advance),
  // OnWork with the running total of stored bytes after every new block,
  // OnWorkEnd once at the end, whatever the outcome.
  TWorkBeginEvent OnWorkBegin;
  TWorkEvent OnWork;
  TWorkEndEvent OnWorkEnd;

  // A download that would store more than this many bytes stops: the server
  // gets error 3 and Download raises EIdTFTPAllocationExceeded ("Disk full or
  // allocation exceeded"), with everything up to the limit in the stream.
  std::int64_t MaxDownloadSize = kMaxDownloadSize;

  // A download still running this many milliseconds after it began stops:
  // the server gets error 0 "Transfer timed out" and Download raises
  // EIdTFTPException with that text, with everything stored so far in the
  // stream. A transfer whose last block has arrived just ends.
  int MaxTransferTimeMs = kMaxTransferTimeMs;

  // The server side of the current (or last) transfer: where its first
  // answer came from, as text for a person to read. Every acknowledgement
  // and error packet goes there (sent to the binary address, in the family
  // of the request, not to this text).
  std::string TransferHost;
  int TransferPort = 0;
  // When the last block of the current (or last) transfer was acknowledged,
  // the file whole: what follows is only the wait for a repeat of it. Zero
  // until then.
  std::chrono::steady_clock::time_point LastBlockAcknowledged{};

  // Fetches FileName from Host:Port and writes each new block to Stream at its
  // position as soon as it has arrived. Raises on every failure and on a stop
  // (EIdStopped); the stream then keeps what was written before it. The
  // socket is closed afterwards.
  void Download(const std::string& FileName, TStream& Stream);

  void AcknowledgeBlock(std::uint16_t BlockNumber);
  // Applies the block size that an option acknowledgement grants. A grant
  // outside 8 to 65464 (RFC 2348), above RequestedBlockSize or not a number
  // raises EIdTFTPOptionNegotiationFailed and changes nothing.
  void ApplyOptionAck(std::string_view Packet);
  std::string TransferModeText() const;
  [[noreturn]] void RaiseTftpError(std::string_view Packet);

 protected:
  void BeginWork(TWorkMode AWorkMode, std::int64_t ASize);
  void DoWork(TWorkMode AWorkMode, std::int64_t ACount);
  void EndWork(TWorkMode AWorkMode);

 private:
  struct TWorkState {
    int Level = 0;
    std::int64_t Max = 0;
    std::int64_t Count = 0;
  };

  // Where a transfer stands, from the read request to its end.
  enum class TPhase {
    WaitingForFirstAnswer,  // the request is out; the server has not answered
    Transferring,           // the server answered from its transfer port
    FinalWait,              // the short last block is stored and acknowledged;
                            // a repeat of it means our acknowledgement got lost
  };

  // The transfer after the read request, until the file is whole or
  // Deadline has passed.
  void TransferLoop(TStream& Stream, std::chrono::steady_clock::time_point Deadline);
  // Who may answer now: the server's transfer address and port once it has
  // answered, before that any port of the address the request went to.
  TPeer Server(TPhase Phase) const;
  // Writes a block's data; Stored counts the bytes of this download so far.
  void StoreBlock(TStream& Stream, std::string_view Data, std::int64_t& Stored);
  [[noreturn]] void RaiseUnexpectedOperation() const;
  // The end of every download: OnWorkEnd, then the socket closed.
  void EndTransfer();

  TWorkState FWork[2];
  // TransferHost and TransferPort as the socket takes them.
  TIdEndpoint FTransferPeer;
};
