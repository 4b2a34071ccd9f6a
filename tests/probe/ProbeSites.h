// What the probe tests share: real servers for a profile that answers, a
// server that stays silent, and an HTTP client for the endpoint.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/uMain.h"
#include "support/servers/TestServers.h"

// The zone of the name every DNS check asks for, with one address record:
// a probe needs an answer, not every kind of record.
inline std::string OneAddressZone() {
  return ZoneFile(ServiceHostName, "ns1", "192.0.2.53", 2026121601, {"@ IN A 192.0.2.10"});
}

// Real in.tftpd, chronyd and named on the standard ports of three loopback
// addresses, by default from First on (First, First+1, First+2): the centrex
// profile of Ini() answers in full. Connect's one DNS server is bound and
// silent, on a fourth address (First+3). The addresses may be IPv6 ones too.
class AnsweringSite {
 public:
  explicit AnsweringSite(int first)
      : AnsweringSite(Address(first), Address(first + 1), Address(first + 2), Address(first + 3)) {}
  AnsweringSite(const std::string& tftp, const std::string& ntp, const std::string& dns,
                const std::string& silent)
      : FTftp(tftp),
        FNtp(ntp),
        FDns(dns),
        FSilent(silent),
        Tftp(ServerSite{FTftp, 69, -1, ""}, {{"test/centrex.txt", "hello\n"}}),
        Ntp(ServerSite{FNtp, 123, -1, ""}),
        Dns(ServerSite{FDns, 53, -1, ""}, {{ServiceHostName, OneAddressZone()}}, false) {
    sockaddr_storage at{};
    const socklen_t length = SocketAddress(FSilent, 53, at);
    FSocket = ::socket(at.ss_family, SOCK_DGRAM, 0);
    if (FSocket < 0 || ::bind(FSocket, reinterpret_cast<sockaddr*>(&at), length) != 0)
      throw std::runtime_error("cannot bind the silent server " + FSilent);
  }
  ~AnsweringSite() { ::close(FSocket); }
  AnsweringSite(const AnsweringSite&) = delete;
  AnsweringSite& operator=(const AnsweringSite&) = delete;

  // centrex: every server answers; connect: the silent DNS server, Silent
  // times over (each waits 4 s).
  std::string Ini(int silent = 1) const {
    std::string dns;
    for (int i = 0; i < silent; ++i) dns += (i > 0 ? ";" : "") + FSilent;
    return Profile("centrex") + "[connect]\r\ndns=" + dns + "\r\n";
  }
  // The profile whose servers all answer, under the section name.
  std::string Profile(const std::string& name) const {
    return "[" + name + "]\r\ntftp=" + FTftp + "\r\ntftpfile=test/centrex.txt\r\nntp=" + FNtp +
           "\r\ndns=" + FDns + "\r\n";
  }

  // The address text (IPv4 or IPv6) with port as a socket address; its
  // length, or an exception for a text that is neither.
  static socklen_t SocketAddress(const std::string& address, int port, sockaddr_storage& at) {
    at = {};
    auto& v4 = reinterpret_cast<sockaddr_in&>(at);
    auto& v6 = reinterpret_cast<sockaddr_in6&>(at);
    if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
      v4.sin_family = AF_INET;
      v4.sin_port = htons(static_cast<uint16_t>(port));
      return sizeof v4;
    }
    if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
      v6.sin6_family = AF_INET6;
      v6.sin6_port = htons(static_cast<uint16_t>(port));
      return sizeof v6;
    }
    throw std::runtime_error("not an address: " + address);
  }

 private:
  static std::string Address(int n) { return "127.0.0." + std::to_string(n); }
  std::string FTftp, FNtp, FDns, FSilent;
  int FSocket = -1;

 public:
  TftpdProcess Tftp;
  ChronydProcess Ntp;
  NamedProcess Dns;
};

struct Answer {
  int Status = 0;
  std::string Body;
  double Seconds = 0;
};

// A connection to the endpoint (-1: none) from the loopback address From,
// whose receives give up after ten seconds.
inline int ConnectTo(int port, const char* from = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const timeval wait{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  sockaddr_in source{};
  source.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &source.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return ::close(fd), -1;
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return ::close(fd), -1;
  return fd;
}

using THeaderList = std::vector<std::pair<std::string, std::string>>;

// GET Path from the endpoint on Host:Port (an IPv4 or IPv6 address), as one
// request on a connection of its own that the answer closes; Status 0 when
// no answer came within 30 s. The endpoint answers with Content-Length,
// never in chunks, so the body is what follows the headers.
inline Answer Get(int port, const std::string& path, const THeaderList& headers = {},
                  const std::string& host = "127.0.0.1") {
  const auto started = std::chrono::steady_clock::now();
  Answer answer;
  sockaddr_storage at{};
  const socklen_t length = AnsweringSite::SocketAddress(host, port, at);
  const int fd = ::socket(at.ss_family, SOCK_STREAM, 0);
  const timeval wait{30, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), length) == 0) {
    const std::string authority = at.ss_family == AF_INET6 ? "[" + host + "]" : host;
    std::string request = "GET " + path + " HTTP/1.1\r\nHost: " + authority + ":" +
                          std::to_string(port) + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char chunk[16384];
      for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
        reply.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const std::size_t headEnd = reply.find("\r\n\r\n");
  if (headEnd != std::string::npos &&
      std::sscanf(reply.c_str(), "HTTP/1.%*d %d", &answer.Status) == 1)
    answer.Body = reply.substr(headEnd + 4);
  answer.Seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  return answer;
}
