/*
 * Pins down the bytes of TFTP requests, acknowledgements and error packets, and how received
 * packets turn back into numbers, texts and exceptions. Most checks hand a byte string to one
 * function and compare the result with bytes written out by hand, so that a mistake shared by a
 * builder and its reader still shows. Two tests go through a TIdTrivialFTP, whose receive buffer
 * follows the granted block size. The last one sends real datagrams to a UdpPeer on loopback and
 * compares what arrived there.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "TftpTestSupport.h"
#include "platform/Classes.h"
#include "support/servers/UdpPeer.h"
#include "tftp/IdTrivialFTP.h"
#include "tftp/IdTrivialFTPBase.h"

namespace {

TEST(TftpPackets, ReadRequest) {
  // The file name "x", netascii, block size 1400.
  EXPECT_EQ(BuildReadRequest("x", "netascii", 1400),
            Hex("00 01"                       // [0:2) opcode RRQ
                "78 00"                       // [2:4) file name "x"
                "6E 65 74 61 73 63 69 69 00"  // [4:13) mode "netascii"
                "62 6C 6B 73 69 7A 65 00"     // [13:21) option "blksize"
                "31 34 30 30 00"));           // [21:26) value "1400"
  // The option is always there, whatever the size; octet mode.
  using tftptest::Zeroed;
  const std::string octet = BuildReadRequest("test/ngn/zk/a.cfg", "octet", 1500);
  EXPECT_EQ(octet, Hex("00 01") + Zeroed("test/ngn/zk/a.cfg") + Zeroed("octet") +
                       Zeroed("blksize") + Zeroed("1500"));
  // 512 is the block size TFTP uses without negotiation, yet the option is still expected in the
  // request.
  EXPECT_EQ(BuildReadRequest("f", "octet", 512),
            Hex("00 01") + Zeroed("f") + Zeroed("octet") + Zeroed("blksize") + Zeroed("512"));
  // Nothing checked or changed: an empty name, a negative size, bytes >= 0x80.
  EXPECT_EQ(BuildReadRequest("", "octet", -1),
            Hex("00 01 00") + Zeroed("octet") + Zeroed("blksize") + Zeroed("-1"));
  // The name passes through as the single byte E9; a conversion to UTF-8 would make two bytes of
  // it.
  EXPECT_EQ(BuildReadRequest("\xE9", "octet", 8),
            Hex("00 01 E9 00") + Zeroed("octet") + Zeroed("blksize") + Zeroed("8"));
}

TEST(TftpPackets, AckAndErrorAndWords) {
  EXPECT_EQ(BuildAckPacket(0), Hex("00 04 00 00"));
  // 258 is 1 * 256 + 2, so its two bytes differ and a swapped byte order shows, which 0 and 65535
  // could not reveal.
  EXPECT_EQ(BuildAckPacket(258), Hex("00 04 01 02"));
  EXPECT_EQ(BuildAckPacket(65535), Hex("00 04 FF FF"));
  EXPECT_EQ(BuildErrorPacket(1, "File not found"),
            Hex("00 05 00 01") + "File not found" + Hex("00"));
  // An empty text still leaves its closing zero, so the packet has 5 bytes, not 4.
  EXPECT_EQ(BuildErrorPacket(1, ""), Hex("00 05 00 01 00"));
  EXPECT_EQ(BuildErrorPacket(65535, "x"), Hex("00 05 FF FF 78 00"));
  EXPECT_EQ(EncodeWord(0xABCD), Hex("AB CD"));
  EXPECT_EQ(DecodeWord(Hex("00 AB CD"), 1), 0xABCD);
  // Never past the end, whatever the caller asks.
  EXPECT_THROW(DecodeWord(Hex("00 01"), 1), EIdTFTPException);
  // Offset 3 lies beyond the 2 bytes. A bounds check that computes size minus offset in unsigned
  // arithmetic would wrap to a huge number here and read past the end.
  EXPECT_THROW(DecodeWord(Hex("00 01"), 3), EIdTFTPException);
  EXPECT_THROW(DecodeWord("", 0), EIdTFTPException);
}

struct ErrorCase {
  const char* Name;
  // A std::string, because the packets contain zero bytes at which a plain C string would end.
  std::string Packet;
  std::uint16_t Code;
  std::string Message;
};

// A packet cut off before its code gives code 0 and no text instead of an exception. DecodeWord
// raises on such input, so the length has to be tested before the code is read.
TEST(TftpPackets, ReadsReceivedErrorPackets) {
  const ErrorCase cases[] = {
      {"with text", Hex("00 05 00 01") + "no file" + Hex("00"), 1, "no file"},
      {"junk behind the zero", Hex("00 05 00 02") + "denied" + Hex("00") + "junk", 2, "denied"},
      {"no zero byte", Hex("00 05 00 03") + "full", 3, "full"},
      {"exactly 4 bytes", Hex("00 05 00 04"), 4, ""},
      {"code above 8", Hex("00 05 00 09") + "nine" + Hex("00"), 9, "nine"},
      {"too short for a code", Hex("00 05 00"), 0, ""},
      {"opcode only", Hex("00 05"), 0, ""},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const TTftpError e = ReadErrorPacket(c.Packet);
    EXPECT_EQ(e.Code, c.Code);
    EXPECT_EQ(e.Message, c.Message);
  }
}

// Which class a code raises, and which code an exception of that class sends.
TEST(TftpPackets, ErrorCodesAndClassesBothWays) {
  // Codes 1 to 8 have a class of their own; 0 and anything above 8 fall back to the base class.
  // The table holds pointers because std::type_info can't be copied.
  const std::vector<std::pair<int, const std::type_info*>> table = {
      {0, &typeid(EIdTFTPException)},
      {1, &typeid(EIdTFTPFileNotFound)},
      {2, &typeid(EIdTFTPAccessViolation)},
      {3, &typeid(EIdTFTPAllocationExceeded)},
      {4, &typeid(EIdTFTPIllegalOperation)},
      {5, &typeid(EIdTFTPUnknownTransferID)},
      {6, &typeid(EIdTFTPFileAlreadyExists)},
      {7, &typeid(EIdTFTPNoSuchUser)},
      {8, &typeid(EIdTFTPOptionNegotiationFailed)},
      {9, &typeid(EIdTFTPException)},
      {65535, &typeid(EIdTFTPException)},
  };
  TIdTrivialFTP client;
  for (const auto& [code, type] : table) {
    SCOPED_TRACE(code);
    const std::string packet = BuildErrorPacket(static_cast<std::uint16_t>(code), "text");
    try {
      client.RaiseTftpError(packet);
      ADD_FAILURE() << "returned";
    } catch (const EIdTFTPException& e) {
      // Caught by reference, so typeid gives the class actually thrown. The comparison is exact: a
      // class derived from the expected one would fail.
      EXPECT_EQ(typeid(e), *type);
      EXPECT_EQ(e.Message(), "text");
      // The way back loses unknown codes: 9 arrives as the base class, which keeps the text but is
      // sent as 0.
      EXPECT_EQ(ErrorCodeForException(e), code <= 8 ? code : 0);
      EXPECT_TRUE(dynamic_cast<const EIdException*>(&e) != nullptr);
    }
  }
}

TEST(TftpPackets, ErrorCodeForOtherExceptions) {
  // A class derived from one of the eight gets that one's code.
  class ENoDiskHere : public EIdTFTPAllocationExceeded {
   public:
    ENoDiskHere() : EIdTFTPAllocationExceeded("none") {}
  };
  // The match has to follow inheritance; comparing exact types would give 0 here.
  EXPECT_EQ(ErrorCodeForException(ENoDiskHere()), 3);
  EXPECT_EQ(ErrorCodeForException(EWriteError("w")), 0);
  EXPECT_EQ(ErrorCodeForException(EStreamError("out of memory")), 0);
  EXPECT_EQ(ErrorCodeForException(std::bad_alloc()), 0);
  EXPECT_EQ(ErrorCodeForException(EIdException("x")), 0);
}

TEST(TftpPackets, OptionAcknowledgement) {
  using tftptest::Zeroed;
  struct Case {
    const char* Name;
    std::string Pairs;
    bool Grants;
    int Value;
  };
  // Only the first option counts, its name compared whole and without regard to case: "blksize2"
  // is no match, and a blksize behind tsize is not found. The zero after the value may be missing.
  const Case cases[] = {
      {"blksize", Zeroed("blksize") + Zeroed("1400"), true, 1400},
      {"capitals", Zeroed("BLKSIZE") + Zeroed("1024"), true, 1024},
      {"mixed case, no final zero", Zeroed("BlkSize") + "600", true, 600},
      {"negative", Zeroed("blksize") + Zeroed("-3"), true, -3},
      {"more options behind", Zeroed("blksize") + Zeroed("8") + Zeroed("tsize") + Zeroed("9"), true,
       8},
      {"another first option", Zeroed("tsize") + Zeroed("100") + Zeroed("blksize") + Zeroed("1400"),
       false, 0},
      {"a longer name", Zeroed("blksize2") + Zeroed("1024"), false, 0},
      {"no options", "", false, 0},
      {"empty name", Zeroed("") + Zeroed("blksize"), false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    std::int32_t value = 0;
    EXPECT_EQ(ReadOptionAckBlockSize(tftptest::OackPacket(c.Pairs), value), c.Grants);
    if (c.Grants) {
      EXPECT_EQ(value, c.Value);
    }
  }
  // Values that are no integer raise the conversion error.
  const std::string bad[] = {Zeroed("blksize") + Zeroed("abc"),
                             Zeroed("blksize") + Zeroed("12x"),
                             Zeroed("blksize") + Zeroed(""),
                             Zeroed("blksize"),
                             "blksize",
                             Zeroed("blksize") + Zeroed("+5"),
                             Zeroed("blksize") + Zeroed(" 5")};
  // Stricter than std::stoi, which would take "12x" as 12 and accept both "+5" and " 5".
  for (const std::string& pairs : bad) {
    SCOPED_TRACE(pairs);
    std::int32_t value = 0;
    EXPECT_THROW(ReadOptionAckBlockSize(tftptest::OackPacket(pairs), value), std::invalid_argument);
  }
  std::int32_t value = 0;
  // All digits but too large for 32 bits, hence a different exception from the one for malformed
  // text.
  EXPECT_THROW(ReadOptionAckBlockSize(
                   tftptest::OackPacket(Zeroed("blksize") + Zeroed("99999999999")), value),
               std::out_of_range);
}

TEST(TftpPackets, ApplyOptionAckSetsTheReceiveBuffer) {
  using tftptest::OackPacket;
  using tftptest::Zeroed;
  TIdTrivialFTP client;
  client.BufferSize = 516;
  client.ApplyOptionAck(OackPacket(Zeroed("blksize") + Zeroed("1400")));
  // The buffer holds the block plus the 4 bytes of opcode and block number: 1400 + 4.
  EXPECT_EQ(client.BufferSize, 1404);
  client.ApplyOptionAck(OackPacket(Zeroed("timeout") + Zeroed("5")));
  // An acknowledgement that doesn't mention blksize leaves the size as it was.
  EXPECT_EQ(client.BufferSize, 1404);
  // Outside RFC 2348's range (8 to 65464), above what was asked (1500) or no
  // number: refused, nothing changed.
  for (const char* value :
       {"7", "1", "0", "-2147483648", "1501", "65465", "2147483647", "x", "2147483648"}) {
    SCOPED_TRACE(value);
    // The conversion errors for "x" and "2147483648" must come out as this class too. 2147483647
    // converts, but adding 4 would overflow, so the range has to be checked before the sum.
    EXPECT_THROW(client.ApplyOptionAck(OackPacket(Zeroed("blksize") + Zeroed(value))),
                 EIdTFTPOptionNegotiationFailed);
    EXPECT_EQ(client.BufferSize, 1404);
  }
  // The smallest size allowed, 8 + 4 = 12; it also shows that a client can still take a valid
  // value after refusals.
  client.ApplyOptionAck(OackPacket(Zeroed("blksize") + Zeroed("8")));
  EXPECT_EQ(client.BufferSize, 12);
}

TEST(TftpPackets, TransferModeText) {
  TIdTrivialFTP client;
  EXPECT_EQ(client.TransferModeText(), "octet");
  client.TransferMode = tfNetAscii;
  EXPECT_EQ(client.TransferModeText(), "netascii");
}

TEST(TftpPackets, SendErrorPacketThroughAnyUdpComponent) {
  UdpPeer peer;
  TIdUDPClient udp;  // not a TFTP client
  SendErrorPacket(udp, "127.0.0.1", peer.Port(), 7, "who?");
  // This overload takes the code from the exception's class and the text from its message: 8 here,
  // and 0 for the EWriteError below, which has no TFTP code.
  SendErrorPacket(udp, "127.0.0.1", peer.Port(), EIdTFTPOptionNegotiationFailed("no"));
  SendErrorPacket(udp, "127.0.0.1", peer.Port(), EWriteError("disk"));
  // Datagrams arrive on their own time, so wait before reading them. ASSERT ends the test on a
  // timeout; going on would index got beyond its end.
  ASSERT_TRUE(peer.WaitForCount(3));
  const auto got = peer.Received();
  EXPECT_EQ(got[0].Data, Hex("00 05 00 07") + "who?" + Hex("00"));
  EXPECT_EQ(got[1].Data, Hex("00 05 00 08") + "no" + Hex("00"));
  EXPECT_EQ(got[2].Data, Hex("00 05 00 00") + "disk" + Hex("00"));
}

}  // namespace
