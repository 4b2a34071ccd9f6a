#include "IdTrivialFTP.h"

#include <algorithm>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "IdTrivialFTPBase.h"
#include "net/IdDeadline.h"
#include "net/IdStack.h"

namespace {

// Block size 512 (RFC 1350) plus the DATA header: the receive buffer until
// the server grants another block size.
constexpr int DefaultBufferSize = 512 + static_cast<int>(TftpHeaderSize);

// After the last block: how long to wait for the server to repeat it, in
// case our acknowledgement was lost.
constexpr int FinalWaitMs = 500;

// What the transfer takes for silence: no datagram in time, or a zero-byte
// one from the server. An empty datagram carries no opcode to act on, and
// this client has always read it as a time-out: before the last block the
// download fails with "Timeout", after it the download is done.
bool IsSilence(const std::optional<TIdDatagram>& reply) { return !reply || reply->Data.empty(); }

// The client answers with an error packet only as a courtesy to the server;
// if that send fails too, the reason the transfer ended matters more.
template <typename... Args>
void TrySendErrorPacket(TIdUDPBase& client, const TIdEndpoint& to, Args&&... args) {
  try {
    SendErrorPacket(client, to, std::forward<Args>(args)...);
  } catch (const std::exception&) {
  }
}

}  // namespace

TIdTrivialFTP::TIdTrivialFTP() {
  TransferMode = tfOctet;
  Port = 69;
  RequestedBlockSize = 1500;
  ReceiveTimeout = 4000;
}

std::string TIdTrivialFTP::TransferModeText() const {
  return TransferMode == tfNetAscii ? "netascii" : "octet";
}

void TIdTrivialFTP::RaiseTftpError(std::string_view Packet) {
  const TTftpError error = ReadErrorPacket(Packet);
  RaiseTftpErrorCode(error.Code, error.Message);
}

void TIdTrivialFTP::AcknowledgeBlock(std::uint16_t BlockNumber) {
  SendDatagramTo(FTransferPeer, BuildAckPacket(BlockNumber));
}

void TIdTrivialFTP::ApplyOptionAck(std::string_view Packet) {
  std::int32_t granted = 0;
  try {
    if (!ReadOptionAckBlockSize(Packet, granted)) return;
  } catch (const std::logic_error& e) {
    // Not a number, or none that fits: the server granted nothing we can use.
    throw EIdTFTPOptionNegotiationFailed("Granted block size " + std::string(e.what()));
  }
  // RFC 2348: a server may grant less than asked, never more, and nothing
  // outside 8 to 65464. A block size of 1 would turn a file into one
  // datagram per byte.
  const std::int32_t most = std::min<std::int32_t>(RequestedBlockSize, MaxBlockSize);
  if (granted < MinBlockSize || granted > most)
    throw EIdTFTPOptionNegotiationFailed("Granted block size " + std::to_string(granted) +
                                         " is not between " + std::to_string(MinBlockSize) +
                                         " and " + std::to_string(most));
  BufferSize = static_cast<int>(granted) + static_cast<int>(TftpHeaderSize);
}

void TIdTrivialFTP::BeginWork(TWorkMode AWorkMode, std::int64_t ASize) {
  TWorkState& work = FWork[AWorkMode];
  ++work.Level;
  if (work.Level != 1) return;
  work.Max = ASize;
  work.Count = 0;
  if (!OnWorkBegin) return;
  try {
    OnWorkBegin(this, AWorkMode, ASize);
  } catch (...) {
    // The work never began, so no end will come for it; without this, every
    // later download would count as nested and raise no events at all.
    --work.Level;
    throw;
  }
}

void TIdTrivialFTP::DoWork(TWorkMode AWorkMode, std::int64_t ACount) {
  TWorkState& work = FWork[AWorkMode];
  if (work.Level < 1) return;
  work.Count += ACount;
  if (OnWork) OnWork(this, AWorkMode, work.Count);
}

void TIdTrivialFTP::EndWork(TWorkMode AWorkMode) {
  TWorkState& work = FWork[AWorkMode];
  if (work.Level < 1) return;
  struct LevelDown {
    int& Level;
    ~LevelDown() { --Level; }
  } down{work.Level};
  if (work.Level == 1 && OnWorkEnd) OnWorkEnd(this, AWorkMode);
}

void TIdTrivialFTP::EndTransfer() {
  try {
    EndWork(wmRead);
  } catch (...) {
    SetActive(false);
    throw;
  }
  SetActive(false);
}

void TIdTrivialFTP::Download(const std::string& FileName, TStream& Stream) {
  // Counted from the start, so that the host lookup counts too.
  const auto deadline = TIdWaitClock::now() + std::chrono::milliseconds(MaxTransferTimeMs);
  BeginWork(wmRead, 0);
  try {
    BufferSize = DefaultBufferSize;
    TransferHost.clear();
    TransferPort = 0;
    LastBlockAcknowledged = {};
    FTransferPeer = {};
    SendDatagram(BuildReadRequest(FileName, TransferModeText(), RequestedBlockSize));
    TransferLoop(Stream, deadline);
  } catch (...) {
    EndTransfer();
    throw;
  }
  EndTransfer();
}

TIdUDPBase::TPeer TIdTrivialFTP::Server(TPhase Phase) const {
  if (Phase != TPhase::WaitingForFirstAnswer) return {FTransferPeer.Address, FTransferPeer.Port};
  // The server's first answer comes from a port of its choosing, but it must
  // come from the address the request went to, in its family (the same
  // machine's address of the other family is somebody else): anyone else
  // answering first would otherwise be fed our acknowledgements and feed us
  // the file.
  return {Peer().Address, 0};
}

void TIdTrivialFTP::RaiseUnexpectedOperation() const {
  throw EIdTFTPException("Unexpected operation from " + HostAndPort(Host, Port));
}

void TIdTrivialFTP::StoreBlock(TStream& Stream, std::string_view Data, std::int64_t& Stored) {
  const auto count = static_cast<std::int64_t>(Data.size() - TftpHeaderSize);
  try {
    if (count > MaxDownloadSize - Stored)
      throw EIdTFTPAllocationExceeded("Disk full or allocation exceeded");
    Stream.WriteBuffer(Data.data() + TftpHeaderSize, count);
    Stored += count;
    DoWork(wmRead, count);
  } catch (const std::exception& e) {
    // Tell the server why we stop, so that it does not go on resending.
    TrySendErrorPacket(*this, FTransferPeer, e);
    throw;
  } catch (...) {
    TrySendErrorPacket(*this, FTransferPeer, ErrUndefined, std::string());
    throw;
  }
}

void TIdTrivialFTP::TransferLoop(TStream& Stream, std::chrono::steady_clock::time_point Deadline) {
  TPhase phase = TPhase::WaitingForFirstAnswer;
  std::optional<std::uint16_t> lastStored;  // the number of the last block stored
  std::int64_t stored = 0;                  // data bytes stored by this download

  // The server's packets out of sequence are stale or forged: the wait drops
  // them like a stranger's datagrams and goes on to its deadline, so they
  // can neither end the transfer nor keep it waiting longer.
  const TAcceptReply inSequence = [&](std::string_view packet) {
    if (packet.size() < 2) return true;  // the loop refuses it
    switch (DecodeWord(packet, 0)) {
      case TFTP_DATA: {
        if (packet.size() < TftpHeaderSize) return true;  // the loop refuses it
        const TBlockAction action = ActionForBlock(lastStored, DecodeWord(packet, 2));
        // After the last block, only a repeat of it still means something.
        if (phase == TPhase::FinalWait) return action == TBlockAction::AcknowledgeAgain;
        return action != TBlockAction::Drop;
      }
      case TFTP_OACK:
        // Options are agreed before the first block, by the first answer.
        return phase == TPhase::WaitingForFirstAnswer;
      default:
        return true;
    }
  };

  // However steadily the server goes on, the download ends at Deadline; the
  // server is told why, so that it does not go on resending.
  const auto endAtTheTimeLimit = [&]() {
    const std::string text = "Transfer timed out";
    if (phase != TPhase::WaitingForFirstAnswer)
      TrySendErrorPacket(*this, FTransferPeer, ErrUndefined, text);
    throw EIdTFTPException(text);
  };

  for (;;) {
    const int left = MillisecondsLeft(Deadline);
    int wait = 0;
    if (phase == TPhase::FinalWait) {
      // The file is whole: the end of the time only cuts the final wait short.
      wait = ReceiveTimeout < 0 || ReceiveTimeout > FinalWaitMs ? FinalWaitMs : ReceiveTimeout;
      wait = std::min(wait, left);
    } else {
      if (left == 0) endAtTheTimeLimit();
      wait = ReceiveTimeout < 0 ? left : std::min(ReceiveTimeout, left);
    }

    // A datagram of no transfer of ours (RFC 1350, section 4) is dropped by
    // the reply wait without an answer, so that we cannot be used to reflect
    // traffic. The packet is read where it lies, in the receive buffer.
    const std::optional<TIdDatagram> reply = ReceiveReply(Server(phase), wait, inSequence);
    if (IsSilence(reply)) {
      // Silence after the last block means the server got our last
      // acknowledgement; before it, the transfer is dead.
      if (phase == TPhase::FinalWait) return;
      if (MillisecondsLeft(Deadline) == 0) endAtTheTimeLimit();
      throw EIdTFTPException("Timeout");
    }
    const std::string_view data = reply->Data;
    if (phase == TPhase::WaitingForFirstAnswer) {
      FTransferPeer = reply->From;
      TransferHost = reply->FromIP();
      TransferPort = reply->FromPort();
      phase = TPhase::Transferring;
    }

    // Too short to hold an opcode: nothing this client could act on.
    if (data.size() < 2) RaiseUnexpectedOperation();
    switch (DecodeWord(data, 0)) {
      case TFTP_DATA: {
        // A DATA packet without its block number is as unusable as an unknown
        // opcode.
        if (data.size() < TftpHeaderSize) RaiseUnexpectedOperation();
        const std::uint16_t blockNumber = DecodeWord(data, 2);
        // The wait let through only the next block and a repeat of the last.
        if (ActionForBlock(lastStored, blockNumber) == TBlockAction::Store) {
          StoreBlock(Stream, data, stored);
          // A block shorter than the block size is the last one.
          if (static_cast<int>(data.size()) < BufferSize) phase = TPhase::FinalWait;
          lastStored = blockNumber;
          AcknowledgeBlock(blockNumber);
          if (phase == TPhase::FinalWait) LastBlockAcknowledged = TIdWaitClock::now();
          break;
        }
        // The server repeated the last block: our acknowledgement got lost.
        // It is acknowledged again but never stored twice.
        AcknowledgeBlock(blockNumber);
        if (phase == TPhase::FinalWait) return;
        break;
      }
      case TFTP_ERROR:
        RaiseTftpError(data);
      case TFTP_OACK:
        try {
          ApplyOptionAck(data);
        } catch (const EIdTFTPOptionNegotiationFailed& e) {
          // RFC 2347: a client that refuses an option acknowledgement says so
          // with error 8.
          TrySendErrorPacket(*this, FTransferPeer, e);
          throw;
        }
        // The options stand in for block 0.
        AcknowledgeBlock(0);
        break;
      default:
        RaiseUnexpectedOperation();
    }
  }
}
