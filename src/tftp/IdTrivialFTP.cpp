#include "IdTrivialFTP.h"

#include <string>
#include <utility>

#include "IdTrivialFTPBase.h"

namespace {

// Block size 512 (RFC 1350) plus the DATA header: the receive buffer until
// the server grants another block size.
constexpr int DefaultBufferSize = 512 + static_cast<int>(TftpHeaderSize);

// No UDP datagram carries more than 65535 bytes, so a granted block size above
// this behaves exactly like this one (every block is shorter, hence the last);
// capping it keeps the receive buffer from growing without bound.
constexpr std::int32_t MaxUsefulBlockSize = 65535;

// After the last block: how long to wait for the server to repeat it, in
// case our acknowledgement was lost.
constexpr int FinalWaitMs = 500;

// The client answers with an error packet only as a courtesy to the server;
// if that send fails too, the reason the transfer ended matters more.
template <typename... Args>
void TrySendErrorPacket(TIdUDPBase& client, const std::string& host, int port, Args&&... args) {
  try {
    SendErrorPacket(client, host, port, std::forward<Args>(args)...);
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

void TIdTrivialFTP::RaiseTftpError(const std::string& Packet) {
  const TTftpError error = ReadErrorPacket(Packet);
  RaiseTftpErrorCode(error.Code, error.Message);
}

void TIdTrivialFTP::AcknowledgeBlock(std::uint16_t BlockNumber) {
  SendDatagramTo(TransferHost, TransferPort, BuildAckPacket(BlockNumber));
}

void TIdTrivialFTP::ApplyOptionAck(const std::string& Packet) {
  std::int32_t granted = 0;
  if (!ReadOptionAckBlockSize(Packet, granted)) return;
  // A block of no bytes could never end a transfer, nor carry anything.
  if (granted <= 0)
    throw EIdTFTPOptionNegotiationFailed("Block size " + std::to_string(granted) +
                                         " leaves no room for data");
  BufferSize = static_cast<int>(granted > MaxUsefulBlockSize ? MaxUsefulBlockSize : granted) +
               static_cast<int>(TftpHeaderSize);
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
  BeginWork(wmRead, 0);
  try {
    BufferSize = DefaultBufferSize;
    TransferHost.clear();
    TransferPort = 0;
    SendDatagram(BuildReadRequest(FileName, TransferModeText(), RequestedBlockSize));
    TransferLoop(Stream);
  } catch (...) {
    EndTransfer();
    throw;
  }
  EndTransfer();
}

TIdUDPBase::TPeer TIdTrivialFTP::Server() const {
  if (!TransferHost.empty()) return {TransferHost, TransferPort};
  // The server's first answer comes from a port of its choosing, but it must
  // come from the address the request went to: anyone else answering first
  // would otherwise be fed our acknowledgements and feed us the file.
  return {PeerIP(), 0};
}

void TIdTrivialFTP::RaiseUnexpectedOperation() const {
  throw EIdTFTPException("Unexpected operation from " + Host + ":" + std::to_string(Port));
}

void TIdTrivialFTP::StoreBlock(TStream& Stream, const std::string& Data, std::int64_t& Stored) {
  const auto count = static_cast<std::int64_t>(Data.size() - TftpHeaderSize);
  try {
    if (count > MaxDownloadSize - Stored)
      throw EIdTFTPAllocationExceeded("Disk full or allocation exceeded");
    Stream.WriteBuffer(Data.data() + TftpHeaderSize, count);
    Stored += count;
    DoWork(wmRead, count);
  } catch (const std::exception& e) {
    // Tell the server why we stop, so that it does not go on resending.
    TrySendErrorPacket(*this, TransferHost, TransferPort, e);
    throw;
  } catch (...) {
    TrySendErrorPacket(*this, TransferHost, TransferPort, ErrUndefined, std::string());
    throw;
  }
}

void TIdTrivialFTP::TransferLoop(TStream& Stream) {
  std::int32_t LastBlock = -1;  // the number of the last block stored
  std::int64_t stored = 0;      // data bytes stored by this download
  bool TransferDone = false;    // a short block has been stored
  int wait = ReceiveTimeout < 0 ? -2 : ReceiveTimeout;
  std::string fromIP;
  int fromPort = 0;

  for (;;) {
    if (TransferDone)
      wait = ReceiveTimeout < 0 || ReceiveTimeout > FinalWaitMs ? FinalWaitMs : ReceiveTimeout;

    // A datagram of no transfer of ours (RFC 1350, section 4) is dropped by
    // the reply wait without an answer, so that we cannot be used to reflect
    // traffic.
    const std::string data = ReceiveReply(Server(), fromIP, fromPort, wait);
    if (data.empty()) {
      // Silence after the last block means the server got our last
      // acknowledgement; before it, the transfer is dead.
      if (TransferDone) return;
      throw EIdTFTPException("Timeout");
    }
    if (TransferHost.empty()) {
      TransferHost = fromIP;
      TransferPort = fromPort;
    }

    // Too short to hold an opcode: nothing this client could act on.
    if (data.size() < 2) RaiseUnexpectedOperation();
    switch (DecodeWord(data, 0)) {
      case TFTP_DATA: {
        // A DATA packet without its block number is as unusable as an unknown
        // opcode.
        if (data.size() < TftpHeaderSize) RaiseUnexpectedOperation();
        const std::uint16_t blockNumber = DecodeWord(data, 2);
        if (TransferDone) {
          // The server repeated a block: our acknowledgement got lost.
          AcknowledgeBlock(blockNumber);
          return;
        }
        // Block numbers are 16 bits; after 65535 the server goes on with 0
        // (or 1, depending on the server).
        if ((blockNumber == 0 || blockNumber == 1) && LastBlock == 65535) LastBlock = -1;
        if (blockNumber > LastBlock) {
          StoreBlock(Stream, data, stored);
          TransferDone = static_cast<int>(data.size() - TftpHeaderSize) <
                         BufferSize - static_cast<int>(TftpHeaderSize);
          LastBlock = blockNumber;
        }
        // A repeated block is acknowledged again but never stored twice.
        AcknowledgeBlock(blockNumber);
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
          TrySendErrorPacket(*this, TransferHost, TransferPort, e);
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
