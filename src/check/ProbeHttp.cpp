// The probe endpoint's HTTP, through Debian's cpp-httplib: it reads each
// request within bounds of its own, describes it to the routes
// (ProbeRoutes.h), and writes their answer. Nothing else of the endpoint
// knows the library.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <utility>

#include "Probe.h"
#include "app/HeadlessRun.h"

namespace {

// A request of ours is a GET without a body: a line and a few headers. The
// cpp-httplib of Debian 12 checks the length of a line only once the line has
// ended, and does not count the lines, so a client that sends one endless
// line, or endless short ones, has it keep every byte in memory; and its
// read time-out is for each read, so a byte now and then holds a thread for
// ever. Each connection is therefore read through TBoundedStream, which
// hands the library no more than kMaxRequestBytes and nothing once the
// request's time is up; the library then answers 400 (or 414) and the
// connection is closed. One request per connection: a scrape is one.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;

using SteadyClock = std::chrono::steady_clock;

class TBoundedStream final : public httplib::Stream {
 public:
  TBoundedStream(int socket, SteadyClock::time_point readDeadline,
                 std::chrono::seconds writeTimeout)
      : FSocket(socket), FReadDeadline(readDeadline), FWriteTimeout(writeTimeout) {}

  bool is_readable() const override { return WaitFor(POLLIN, FReadDeadline); }
  bool is_writable() const override { return WaitFor(POLLOUT, SteadyClock::now() + FWriteTimeout); }

  ssize_t read(char* ptr, size_t size) override {
    if (FLeft == 0 || !is_readable()) return -1;
    ssize_t n;
    do n = ::recv(FSocket, ptr, std::min(size, FLeft), 0);
    while (n < 0 && errno == EINTR);
    if (n > 0) FLeft -= static_cast<std::size_t>(n);
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    ssize_t n;
    do n = ::send(FSocket, ptr, size, MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    Name(::getpeername, ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    Name(::getsockname, ip, port);
  }
  socket_t socket() const override { return FSocket; }

 private:
  bool WaitFor(short events, SteadyClock::time_point deadline) const {
    for (;;) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
      if (left <= 0) return false;
      pollfd entry{FSocket, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60000)));
      if (ready > 0) return true;
      if (ready < 0 && errno != EINTR) return false;
    }
  }
  void Name(int (*name)(int, sockaddr*, socklen_t*), std::string& ip, int& port) const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    ip.clear();
    port = 0;
    if (name(FSocket, reinterpret_cast<sockaddr*>(&address), &length) != 0) return;
    char text[INET6_ADDRSTRLEN] = {};
    if (address.ss_family == AF_INET) {
      const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
      ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
      port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
      const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
      ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
      port = ntohs(v6.sin6_port);
    }
    ip = text;
  }

  int FSocket;
  SteadyClock::time_point FReadDeadline;
  std::chrono::seconds FWriteTimeout;
  std::size_t FLeft = kMaxRequestBytes;
};

// The request as the routes take it: views into the library's own.
TProbeRequest Describe(const httplib::Request& request) {
  TProbeRequest described;
  described.Method = request.method;
  described.Path = request.path;
  const std::string_view target = request.target;
  if (const std::size_t query = target.find('?'); query != std::string_view::npos)
    described.Query = target.substr(query + 1);
  described.Headers.reserve(request.headers.size());
  for (const auto& [name, value] : request.headers) described.Headers.emplace_back(name, value);
  return described;
}

void Write(TProbeResponse&& answer, httplib::Response& response) {
  response.status = answer.Status;
  for (const auto& [name, value] : answer.Headers)
    response.set_header(std::string(name), std::string(value));
  // What set_content does, without copying the body.
  if (!answer.ContentType.empty()) {
    response.body = std::move(answer.Body);
    response.set_header("Content-Type", std::string(answer.ContentType));
  }
}

}  // namespace

class TProbeServer::THttp final : public httplib::Server {
 private:
  // Called by the library on a thread of its pool for each connection it
  // accepted; the read time-out set on the server is for the whole request.
  bool process_and_close_socket(socket_t socket) override {
    bool done = false;
    {
      TBoundedStream stream(socket, SteadyClock::now() + std::chrono::seconds(read_timeout_sec_),
                            std::chrono::seconds(write_timeout_sec_));
      bool closed = false;
      done = process_request(stream, true, closed, [](httplib::Request&) {});
    }
    ::shutdown(socket, SHUT_RDWR);
    ::close(socket);
    return done;
  }
};

TProbeServer::TProbeServer(std::string iniPath, TProbeLimits limits)
    : FRoutes(std::make_shared<TProbeRoutes>(
          limits,
          [iniPath](const std::string& profile, const std::shared_ptr<TIdStopEvent>& stop) {
            return RunProbeProfile(iniPath, profile, stop);
          },
          [iniPath](const std::string& target) { return FindProfile(iniPath, target); })),
      FHttp(std::make_unique<THttp>()) {
  // Every waiting scrape holds a thread of the pool until its answer is
  // due; a few more threads keep /metrics and refusals answered meanwhile.
  const std::size_t threads = static_cast<std::size_t>(limits.Runs) + 8;
  FHttp->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  // A GET carries no body; the library refuses any with 413. The request
  // as a whole is bounded in bytes and time by THttp.
  FHttp->set_payload_max_length(0);
  FHttp->set_read_timeout(limits.ReadTimeoutSeconds, 0);
  FHttp->set_write_timeout(limits.ReadTimeoutSeconds, 0);

  // The routes decide every request the library has read whole; it is
  // handed to them before the library's own routing, which is left empty.
  // The handlers keep the routes for as long as the pool runs them, which
  // may be past Stop.
  const std::shared_ptr<TProbeRoutes> routes = FRoutes;
  FHttp->set_pre_routing_handler(
      [routes](const httplib::Request& request, httplib::Response& response) {
        Write(routes->Answer(Describe(request)), response);
        return httplib::Server::HandlerResponse::Handled;
      });
  FHttp->set_logger([routes](const httplib::Request&, const httplib::Response& response) {
    routes->Sent(response.status);
  });
}

TProbeServer::~TProbeServer() { Stop(); }

bool TProbeServer::Bind(const std::string& host, int port) {
  if (port == 0) {
    FPort = FHttp->bind_to_any_port(host);
    return FPort > 0;
  }
  FPort = port;
  return FHttp->bind_to_port(host, port);
}

bool TProbeServer::Serve() { return FHttp->listen_after_bind(); }

void TProbeServer::Stop() { FHttp->stop(); }
