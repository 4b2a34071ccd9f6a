// Packets and a lock-step scripted server for the TFTP tests (the real
// server: TftpTestServer.h).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/gtest/Hex.h"
#include "support/servers/ChildProcess.h"
#include "support/servers/TestServers.h"
#include "support/servers/UdpPeer.h"
#include "tftp/IdTrivialFTP.h"
#include "tftp/IdTrivialFTPBase.h"

namespace tftptest {

inline std::string DataPacket(std::uint16_t block, const std::string& payload) {
  return EncodeWord(TFTP_DATA) + EncodeWord(block) + payload;
}

inline std::string OackPacket(const std::string& pairs) { return EncodeWord(TFTP_OACK) + pairs; }

inline std::string Zeroed(const std::string& a) { return a + std::string(1, '\0'); }

inline std::uint16_t OpcodeOf(const std::string& d) { return d.size() >= 2 ? DecodeWord(d, 0) : 0; }

// The block numbers of every acknowledgement the peer received, in order.
inline std::vector<int> AcksOf(const UdpPeer& peer) {
  std::vector<int> acks;
  for (const Datagram& d : peer.Received())
    if (d.Data.size() == 4 && OpcodeOf(d.Data) == TFTP_ACK) acks.push_back(DecodeWord(d.Data, 2));
  return acks;
}

// Bytes that netascii leaves alone (no CR, no LF) and that still vary, so
// that a block stored twice or out of place shows.
inline std::string Pattern(std::size_t size, unsigned seed = 1) {
  std::string s(size, '\0');
  std::uint32_t x = seed * 2654435761u + 12345u;
  for (auto& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>('A' + (x >> 16) % 58);
  }
  return s;
}

// A well-behaved server for one file: answers the request with block 1 (or
// with an option acknowledgement when Grant is set) and every
// acknowledgement of the last block sent with the next block. StopAfter
// blocks, it falls silent.
struct ScriptedServer {
  explicit ScriptedServer(std::string content, int blockSize = 512, std::string grant = "",
                          int stopAfter = -1)
      : Content(std::move(content)),
        BlockSize(blockSize),
        Grant(std::move(grant)),
        StopAfter(stopAfter) {}

  std::string Content;
  int BlockSize = 512;
  std::string Grant;   // blksize value of the option acknowledgement, "" = none
  int StopAfter = -1;  // blocks to send before falling silent, -1 = all

  void Install(UdpPeer& peer) const {
    auto state = std::make_shared<State>();
    const ScriptedServer self = *this;
    peer.SetScript([state, self](UdpPeer& p, const Datagram& d) {
      std::lock_guard<std::mutex> lock(state->Mutex);
      const std::uint16_t op = OpcodeOf(d.Data);
      if (op == TFTP_RRQ) {
        if (!self.Grant.empty()) {
          p.Reply(d, OackPacket(Zeroed("blksize") + Zeroed(self.Grant)));
          return;
        }
        self.SendBlock(p, d, *state, 1);
      } else if (op == TFTP_ACK && d.Data.size() == 4) {
        const int acked = DecodeWord(d.Data, 2);
        if (acked == (state->Sent & 0xFFFF)) self.SendBlock(p, d, *state, state->Sent + 1);
      }
    });
  }

 private:
  struct State {
    std::mutex Mutex;
    long Sent = 0;  // index of the last block sent, 1-based
  };

  void SendBlock(UdpPeer& p, const Datagram& to, State& state, long index) const {
    const long blocks = static_cast<long>(Content.size()) / BlockSize + 1;
    if (index > blocks) return;
    if (StopAfter >= 0 && index > StopAfter) return;
    const std::size_t from = static_cast<std::size_t>(index - 1) * BlockSize;
    p.Reply(to, DataPacket(static_cast<std::uint16_t>(index & 0xFFFF),
                           Content.substr(from, static_cast<std::size_t>(BlockSize))));
    state.Sent = index;
  }
};

}  // namespace tftptest
