// The probe endpoint's HTTP, through GNU libmicrohttpd (Debian
// libmicrohttpd-dev): the library reads every request and bounds what the
// network may send, this file describes each request to the routes
// (ProbeRoutes.h) and writes their answer. Nothing else of the endpoint
// knows the library, or GnuTLS under it.
//
// What the library bounds by its own options: connections in all and per
// peer address (a connection over either limit is closed at accept), the
// bytes of a request line and its headers (its memory pool: a request that
// does not fit is refused with 414 or 431), and a connection's idle time
// from accept. Its time-out is one of idleness, though: a client that sends
// a byte now and then is never idle. So each connection also has one
// deadline of ours, set at accept and again after each answer: its next
// request must have arrived whole within ReadTimeoutSeconds, or the
// watchdog shuts its socket down, and the library closes it. While the
// routes answer (a probe waits for its run), the deadline is off.
//
// Threads: one per connection (the library's). A probe's answer waits for
// its run, up to the scrape's time-out, and a thread of a shared pool
// would hold every other connection of the pool for that long; the
// connection limit bounds the threads.
//
// TLS and passwords follow the web config file (WebConfig.h). Every new
// connection is given the certificate, key and client CA the file names as
// they are now (a changed file is read again), and the client certificate
// policy, before the handshake starts; so a refused client certificate
// fails the handshake itself.
#include <arpa/inet.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>
#include <microhttpd.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <set>
#include <thread>
#include <utility>

#include "Probe.h"
#include "WebConfig.h"
#include "app/HeadlessRun.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A request line and its headers. Prometheus sends under 1 KiB; the
// library's pool also holds the answer's headers.
constexpr std::size_t kConnectionMemory = 8 * 1024;
// Descriptors kept free of connections: each run's sockets, the INI, the
// web config and its certificates, the library's own.
constexpr int kSpareDescriptors = 64;

// One connection, from accept to close.
struct TConnection {
  MHD_socket Fd = MHD_INVALID_SOCKET;
  SteadyClock::time_point Deadline;
  bool Answering = false;  // the routes have its request
  bool Cut = false;        // shut down by the watchdog
};

// One request: what the library does not hand over parsed. The request
// target as it came is the routes' (the library decodes the query and keeps
// the last of two values of one name).
struct TRequest {
  std::string Target;
  bool Headed = false;    // the call with the headers came
  bool Answered = false;  // the answer is queued
};

// A certificate or key: the web config's inline text, or its file.
std::string ReadPem(const std::string& inlineText, const std::string& file, const char* key) {
  if (file.empty()) return inlineText;
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) throw EWebConfig(std::string(key) + " " + file + ": " + std::strerror(errno));
  std::string text;
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, in)) > 0 && text.size() < (1 << 20);)
    text.append(chunk, n);
  std::fclose(in);
  return text;
}

// The TLS of new connections, as the web config says it now.
class TTlsState {
 public:
  TTlsState(const TTlsSettings& settings) : FClientAuth(settings.ClientAuth) {
    Check(gnutls_certificate_allocate_credentials(&FCredentials), "TLS credentials");
    const std::string cert = Pem(settings.Cert, settings.CertFile, "cert_file");
    const std::string key = Pem(settings.Key, settings.KeyFile, "key_file");
    const gnutls_datum_t certData{reinterpret_cast<unsigned char*>(const_cast<char*>(cert.data())),
                                  static_cast<unsigned>(cert.size())};
    const gnutls_datum_t keyData{reinterpret_cast<unsigned char*>(const_cast<char*>(key.data())),
                                 static_cast<unsigned>(key.size())};
    Check(
        gnutls_certificate_set_x509_key_mem(FCredentials, &certData, &keyData, GNUTLS_X509_FMT_PEM),
        "the certificate and key (" + Name(settings.CertFile, "cert") + ", " +
            Name(settings.KeyFile, "key") + ")");
    if (!settings.ClientCa.empty() || !settings.ClientCaFile.empty()) {
      const std::string ca = Pem(settings.ClientCa, settings.ClientCaFile, "client_ca_file");
      const gnutls_datum_t caData{reinterpret_cast<unsigned char*>(const_cast<char*>(ca.data())),
                                  static_cast<unsigned>(ca.size())};
      const int added =
          gnutls_certificate_set_x509_trust_mem(FCredentials, &caData, GNUTLS_X509_FMT_PEM);
      if (added <= 0)
        throw EWebConfig(Name(settings.ClientCaFile, "client_ca") + ": no CA certificate in it");
    }
    // The versions as the exporters name them, GnuTLS's default ciphers.
    static const char* const kVersions[] = {"TLS1.0", "TLS1.1", "TLS1.2", "TLS1.3"};
    static const char* const kNames[] = {"TLS10", "TLS11", "TLS12", "TLS13"};
    std::string priority = "NORMAL:-VERS-ALL";
    bool within = false;
    for (int i = 0; i < 4; ++i) {
      if (settings.MinVersion == kNames[i]) within = true;
      if (within) priority += std::string(":+VERS-") + kVersions[i];
      if (settings.MaxVersion == kNames[i]) break;
    }
    if (settings.PreferServerCipherSuites) priority += ":%SERVER_PRECEDENCE";
    Check(gnutls_priority_init(&FPriority, priority.c_str(), nullptr), "the TLS versions");
  }
  ~TTlsState() {
    if (FPriority != nullptr) gnutls_priority_deinit(FPriority);
    gnutls_certificate_free_credentials(FCredentials);
  }
  TTlsState(const TTlsState&) = delete;
  TTlsState& operator=(const TTlsState&) = delete;

  // Before the handshake: this state's certificate, versions and client
  // certificate policy for Session.
  bool Apply(gnutls_session_t session) const {
    if (gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, FCredentials) != 0 ||
        gnutls_priority_set(session, FPriority) != 0)
      return false;
    switch (FClientAuth) {
      case TClientAuth::caNoClientCert:
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_IGNORE);
        break;
      case TClientAuth::caRequestClientCert:
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUEST);
        break;
      case TClientAuth::caRequireAnyClientCert:
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
        break;
      case TClientAuth::caVerifyClientCertIfGiven:
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUEST);
        gnutls_session_set_verify_function(session, &VerifyClient);
        break;
      case TClientAuth::caRequireAndVerifyClientCert:
        gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
        gnutls_session_set_verify_function(session, &VerifyClient);
        break;
    }
    return true;
  }

  // In the handshake: a client certificate, when one came, must be one
  // the client CA vouches for, meant for a TLS client (as the exporters
  // check it); without one, the policy decides (REQUIRE fails the
  // handshake by itself). GnuTLS's own verification of the peer would also
  // refuse a client that sends none.
  static int VerifyClient(gnutls_session_t session) {
    unsigned count = 0;
    if (gnutls_certificate_get_peers(session, &count) == nullptr || count == 0) return 0;
    gnutls_typed_vdata_st purpose{};
    purpose.type = GNUTLS_DT_KEY_PURPOSE_OID;
    purpose.data = reinterpret_cast<unsigned char*>(const_cast<char*>(GNUTLS_KP_TLS_WWW_CLIENT));
    unsigned status = 0;
    if (gnutls_certificate_verify_peers(session, &purpose, 1, &status) < 0 || status != 0)
      return GNUTLS_E_CERTIFICATE_ERROR;
    return 0;
  }

  // The files this state was read from, each with its stamp then.
  std::vector<std::pair<std::string, TFileStamp>> Files;

 private:
  static std::string Name(const std::string& file, const char* key) {
    return file.empty() ? std::string("the inline ") + key : file;
  }
  std::string Pem(const std::string& inlineText, const std::string& file, const char* key) {
    if (!file.empty()) Files.emplace_back(file, StampOf(file));
    return ReadPem(inlineText, file, key);
  }
  static void Check(int result, const std::string& what) {
    // GnuTLS's texts name what is wrong with a certificate, never its bytes.
    if (result < 0) throw EWebConfig(what + ": " + gnutls_strerror(result));
  }

  gnutls_certificate_credentials_t FCredentials = nullptr;
  gnutls_priority_t FPriority = nullptr;
  TClientAuth FClientAuth;
};

std::string ErrorText(int error) { return std::strerror(error); }

// What the library has to say goes to standard error, one line a second at
// most: under a flood of connections it would say the same thing for each.
void Log(void*, const char* format, va_list args) {
  static std::atomic<long long> last{0};
  const long long now =
      std::chrono::duration_cast<std::chrono::seconds>(SteadyClock::now().time_since_epoch())
          .count();
  long long before = last.load();
  if (before == now || !last.compare_exchange_strong(before, now)) return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  std::string line = text;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::cerr << "tolvane_exporter: " << line << "\n";
}

}  // namespace

class TProbeServer::THttp {
 public:
  THttp(std::shared_ptr<TProbeRoutes> routes, const TProbeLimits& limits,
        std::shared_ptr<TWebConfigFile> web)
      : FRoutes(std::move(routes)), FLimits(limits), FWeb(std::move(web)) {
    if (FWeb) {
      const std::shared_ptr<const TWebSettings> settings = FWeb->Current();
      if (settings && settings->Tls) {
        FTlsSettings = settings->TlsSettings;
        FTls = std::make_shared<TTlsState>(FTlsSettings);
        FTlsFrom = settings.get();
        FTlsKeep = settings;
        // The library wants a certificate of its own at start; each
        // connection is given the current one (TTlsState::Apply).
        FStartCert = ReadPem(FTlsSettings.Cert, FTlsSettings.CertFile, "cert_file");
        FStartKey = ReadPem(FTlsSettings.Key, FTlsSettings.KeyFile, "key_file");
      }
    }
  }
  ~THttp() {
    if (FListen >= 0) ::close(FListen);
  }

  bool Bind(const std::string& host, int port, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int failed = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
        failed != 0) {
      error = ::gai_strerror(failed);
      return false;
    }
    int lastError = EADDRNOTAVAIL;
    for (const addrinfo* at = found; at != nullptr && FListen < 0; at = at->ai_next) {
      const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC, at->ai_protocol);
      if (fd < 0) {
        lastError = errno;
        continue;
      }
      // SO_REUSEADDR lets a restarted endpoint bind while connections of
      // the last one linger; on Linux it never lets two sockets listen on
      // one port (SO_REUSEPORT would, and is not set).
      const int on = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      if (::bind(fd, at->ai_addr, at->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        lastError = errno;
        ::close(fd);
        continue;
      }
      FListen = fd;
      FFamily = at->ai_family;
    }
    ::freeaddrinfo(found);
    if (FListen < 0) {
      error = ErrorText(lastError);
      return false;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(FListen, reinterpret_cast<sockaddr*>(&bound), &length);
    FPort = ntohs(bound.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6&>(bound).sin6_port
                                              : reinterpret_cast<sockaddr_in&>(bound).sin_port);
    return true;
  }
  int Port() const { return FPort; }

  bool Serve() {
    if (FListen < 0) return false;
    {
      std::lock_guard lock(FStopMutex);
      if (FStopped) return true;
    }
    FWatchdog = std::thread([this] { Watch(); });
    unsigned flags = MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD |
                     MHD_USE_POLL | MHD_USE_ITC | MHD_USE_ERROR_LOG;
    if (FFamily == AF_INET6) flags |= MHD_USE_IPv6;
    if (FTls) flags |= MHD_USE_TLS;
    std::vector<MHD_OptionItem> options = {
        {MHD_OPTION_LISTEN_SOCKET, FListen, nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, ConnectionLimit(), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, std::max(1, FLimits.ConnectionsPerPeer), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, std::max(1, FLimits.ReadTimeoutSeconds), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(kConnectionMemory), nullptr},
        {MHD_OPTION_THREAD_STACK_SIZE, 512 * 1024, nullptr},
        {MHD_OPTION_URI_LOG_CALLBACK, reinterpret_cast<intptr_t>(&Started), this},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&Completed), this},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&Connected), this},
    };
    if (FTls) {
      options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(FStartCert.c_str())});
      options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(FStartKey.c_str())});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});
    // The logger first, or the library uses its own for the options before.
    FDaemon =
        MHD_start_daemon(flags, 0, nullptr, nullptr, &Access, this, MHD_OPTION_EXTERNAL_LOGGER,
                         &Log, nullptr, MHD_OPTION_ARRAY, options.data(), MHD_OPTION_END);
    if (FDaemon == nullptr) {
      {
        std::lock_guard lock(FWatchMutex);
        FWatching = false;
      }
      FWatchWake.notify_all();
      FWatchdog.join();
      return false;
    }
    // The library owns the listening socket now and closes it.
    FListen = -1;
    {
      std::unique_lock lock(FStopMutex);
      FStopWake.wait(lock, [this] { return FStopped; });
    }
    // Waits for every connection's thread, an answer that waits for its
    // run among them.
    MHD_stop_daemon(FDaemon);
    FDaemon = nullptr;
    {
      std::lock_guard lock(FWatchMutex);
      FWatching = false;
    }
    FWatchWake.notify_all();
    FWatchdog.join();
    return true;
  }

  void Stop() {
    {
      std::lock_guard lock(FStopMutex);
      FStopped = true;
    }
    FStopWake.notify_all();
  }

 private:
  // The descriptors allow fewer connections than the limits may ask for:
  // the runs must still find sockets.
  intptr_t ConnectionLimit() const {
    rlimit files{};
    int limit = std::max(1, FLimits.Connections);
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
      const long spare = kSpareDescriptors + 4L * FLimits.Runs;
      limit =
          static_cast<int>(std::clamp<long>(static_cast<long>(files.rlim_cur) - spare, 1, limit));
    }
    return limit;
  }

  // The TLS for a new connection: the last one read, or read again when
  // the web config or a file it names changed; null when what they say now
  // cannot be used.
  std::shared_ptr<const TTlsState> CurrentTls() {
    const std::shared_ptr<const TWebSettings> settings = FWeb->Current();
    std::lock_guard lock(FTlsMutex);
    if (!settings || !settings->Tls) return nullptr;
    bool same = FTls && settings.get() == FTlsFrom;
    if (same)
      for (const auto& [file, stamp] : FTls->Files) same = same && StampOf(file) == stamp;
    if (same) return FTls;
    // Read again; while what the files hold cannot be used, each new
    // connection tries again (and is refused), and the log says it once.
    try {
      FTls = std::make_shared<TTlsState>(settings->TlsSettings);
      FTlsProblem.clear();
    } catch (const EWebConfig& e) {
      FTls.reset();
      if (e.what() != FTlsProblem) {
        FTlsProblem = e.what();
        std::cerr << "tolvane_exporter: " << FWeb->Path() << ": " << FTlsProblem
                  << "; refusing TLS connections until it is mended\n";
      }
    }
    FTlsFrom = settings.get();
    FTlsKeep = settings;
    return FTls;
  }

  static void Connected(void* self, MHD_Connection* connection, void** context,
                        MHD_ConnectionNotificationCode code) {
    static_cast<THttp*>(self)->OnConnection(connection, context, code);
  }
  void OnConnection(MHD_Connection* connection, void** context,
                    MHD_ConnectionNotificationCode code) {
    if (code == MHD_CONNECTION_NOTIFY_CLOSED) {
      std::lock_guard lock(FWatchMutex);
      auto* open = static_cast<TConnection*>(*context);
      FConnections.erase(open);
      delete open;
      *context = nullptr;
      return;
    }
    auto* open = new TConnection;
    open->Fd = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)->connect_fd;
    open->Deadline = SteadyClock::now() + std::chrono::seconds(FLimits.ReadTimeoutSeconds);
    if (FTls) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_GNUTLS_SESSION);
      const std::shared_ptr<const TTlsState> tls = CurrentTls();
      auto* session = info != nullptr ? static_cast<gnutls_session_t>(info->tls_session) : nullptr;
      // Without a certificate that can be used, the connection is cut at
      // once rather than served with one the operator replaced.
      if (tls == nullptr || session == nullptr || !tls->Apply(session))
        open->Deadline = SteadyClock::now();
    }
    {
      std::lock_guard lock(FWatchMutex);
      FConnections.insert(open);
    }
    *context = open;
    FWatchWake.notify_all();
  }

  // Cuts every connection whose request has not arrived whole in time.
  void Watch() {
    std::unique_lock lock(FWatchMutex);
    while (FWatching) {
      const auto now = SteadyClock::now();
      auto next = now + std::chrono::seconds(1);
      for (TConnection* open : FConnections) {
        if (open->Answering || open->Cut) continue;
        if (open->Deadline <= now) {
          // The library closes the socket only after it has told us
          // (MHD_CONNECTION_NOTIFY_CLOSED, under this lock), so the
          // descriptor is still this connection's.
          ::shutdown(open->Fd, SHUT_RDWR);
          open->Cut = true;
        } else {
          next = std::min(next, open->Deadline);
        }
      }
      FWatchWake.wait_until(lock, next);
    }
  }

  void SetAnswering(MHD_Connection* connection, bool answering) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    if (info == nullptr || info->socket_context == nullptr) return;
    std::lock_guard lock(FWatchMutex);
    auto* open = static_cast<TConnection*>(info->socket_context);
    open->Answering = answering;
    // The answer, and then the next request, within the same time again.
    if (!answering)
      open->Deadline = SteadyClock::now() + std::chrono::seconds(FLimits.ReadTimeoutSeconds);
  }

  static void* Started(void*, const char* target, MHD_Connection*) {
    auto* request = new TRequest;
    request->Target = target != nullptr ? target : "";
    return request;
  }

  static void Completed(void* self, MHD_Connection* connection, void** context,
                        MHD_RequestTerminationCode code) {
    delete static_cast<TRequest*>(*context);
    *context = nullptr;
    auto* http = static_cast<THttp*>(self);
    if (code == MHD_REQUEST_TERMINATED_COMPLETED_OK) {
      const MHD_ConnectionInfo* info =
          MHD_get_connection_info(connection, MHD_CONNECTION_INFO_HTTP_STATUS);
      if (info != nullptr && info->http_status != 0)
        http->FRoutes->Sent(static_cast<int>(info->http_status));
    }
    http->SetAnswering(connection, false);
  }

  static MHD_Result Access(void* self, MHD_Connection* connection, const char*, const char* method,
                           const char*, const char*, size_t* bodyBytes, void** context) {
    auto* http = static_cast<THttp*>(self);
    auto* request = static_cast<TRequest*>(*context);
    if (request == nullptr) {
      request = new TRequest;
      *context = request;
    }
    // Called again for each piece of a body: the answer went out with the
    // first call (a GET of ours has no body), and the piece is dropped.
    if (request->Answered) {
      *bodyBytes = 0;
      return MHD_YES;
    }
    // The first call comes with the headers. A request without a body is
    // answered at the next, which says it is whole: an answer queued
    // before that makes the library close the connection, as it must for
    // a body it did not read. One with a body is answered (and closed) at
    // once, without reading it.
    if (!request->Headed) {
      request->Headed = true;
      if (MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length") == nullptr &&
          MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") == nullptr)
        return MHD_YES;
    }
    request->Answered = true;
    http->SetAnswering(connection, true);
    const MHD_Result result = http->Answer(connection, method, *request);
    http->SetAnswering(connection, false);
    return result;
  }

  MHD_Result Answer(MHD_Connection* connection, const char* method, const TRequest& request) {
    std::shared_ptr<const TWebSettings> settings;
    if (FWeb) {
      settings = FWeb->Current();
      if (!settings) {
        ReportWebProblem();
        TProbeResponse refused;
        refused.Status = 500;
        refused.ContentType = "text/plain; charset=utf-8";
        refused.Body = "the web config file no longer reads; see the endpoint's log\n";
        return Queue(connection, std::move(refused), nullptr);
      }
      if (!settings->Users.empty() && !Authorized(connection, *settings)) {
        TProbeResponse refused;
        refused.Status = 401;
        refused.ContentType = "text/plain; charset=utf-8";
        refused.Body = "Unauthorized\n";
        return Queue(connection, std::move(refused), settings.get());
      }
    }
    // The path and the query as they came: the library's decoded path
    // would make "/probe%00x" the path "/probe".
    TProbeRequest described;
    described.Method = method;
    const std::string_view target = request.Target;
    const std::size_t query = target.find('?');
    described.Path = target.substr(0, query);
    if (query != std::string_view::npos) described.Query = target.substr(query + 1);
    MHD_get_connection_values(
        connection, MHD_HEADER_KIND,
        [](void* into, MHD_ValueKind, const char* name, const char* value) {
          static_cast<TProbeRequest*>(into)->Headers.emplace_back(name,
                                                                  value != nullptr ? value : "");
          return MHD_YES;
        },
        &described);
    return Queue(connection, FRoutes->Answer(described), settings.get());
  }

  bool Authorized(MHD_Connection* connection, const TWebSettings& settings) {
    char* password = nullptr;
    char* user = MHD_basic_auth_get_username_password(connection, &password);
    bool allowed = false;
    if (user != nullptr && password != nullptr) allowed = FWeb->Allows(settings, user, password);
    if (password != nullptr) {
      // The password leaves no copy in the library's memory either.
      volatile char* wipe = password;
      while (*wipe != '\0') *wipe++ = '\0';
      MHD_free(password);
    }
    if (user != nullptr) MHD_free(user);
    return allowed;
  }

  void ReportWebProblem() {
    const std::string problem = FWeb->Problem();
    std::lock_guard lock(FTlsMutex);
    if (problem == FReported) return;
    FReported = problem;
    std::cerr << "tolvane_exporter: " << problem << "; answering 500 until it is mended\n";
  }

  static MHD_Result Queue(MHD_Connection* connection, TProbeResponse&& answer,
                          const TWebSettings* settings) {
    MHD_Response* response = nullptr;
    if (answer.Body.empty()) {
      response = MHD_create_response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    } else {
      // The library sends the body from our string, without a copy.
      auto* body = new std::string(std::move(answer.Body));
      response = MHD_create_response_from_buffer_with_free_callback_cls(
          body->size(), body->data(), [](void* text) { delete static_cast<std::string*>(text); },
          body);
      if (response == nullptr) delete body;
    }
    if (response == nullptr) return MHD_NO;
    if (!answer.ContentType.empty())
      MHD_add_response_header(response, "Content-Type", std::string(answer.ContentType).c_str());
    for (const auto& [name, value] : answer.Headers)
      MHD_add_response_header(response, std::string(name).c_str(), std::string(value).c_str());
    if (settings != nullptr)
      for (const auto& [name, value] : settings->Headers)
        MHD_add_response_header(response, name.c_str(), value.c_str());
    const MHD_Result queued =
        answer.Status == 401
            ? MHD_queue_basic_auth_fail_response(connection, "tolvane", response)
            : MHD_queue_response(connection, static_cast<unsigned>(answer.Status), response);
    MHD_destroy_response(response);
    return queued;
  }

  const std::shared_ptr<TProbeRoutes> FRoutes;
  const TProbeLimits FLimits;
  const std::shared_ptr<TWebConfigFile> FWeb;

  int FListen = -1;
  int FFamily = AF_INET;
  int FPort = 0;
  MHD_Daemon* FDaemon = nullptr;

  std::mutex FStopMutex;
  std::condition_variable FStopWake;
  bool FStopped = false;

  std::mutex FWatchMutex;
  std::condition_variable FWatchWake;
  std::set<TConnection*> FConnections;
  bool FWatching = true;
  std::thread FWatchdog;

  std::mutex FTlsMutex;
  TTlsSettings FTlsSettings;
  std::shared_ptr<const TTlsState> FTls;
  const TWebSettings* FTlsFrom = nullptr;
  std::shared_ptr<const TWebSettings> FTlsKeep;  // keeps FTlsFrom's address its own
  std::string FTlsProblem;
  std::string FStartCert, FStartKey;
  std::string FReported;
};

TProbeServer::TProbeServer(std::string iniPath, TProbeLimits limits,
                           std::shared_ptr<TWebConfigFile> web, bool dnsTcpFallback)
    : FRoutes(std::make_shared<TProbeRoutes>(
          limits,
          [iniPath, dnsTcpFallback](const std::string& profile,
                                    const std::shared_ptr<TIdStopEvent>& stop) {
            return RunProbeProfile(iniPath, profile, stop, dnsTcpFallback);
          },
          [iniPath](const std::string& target) { return FindProfile(iniPath, target); },
          [iniPath] { return ListProfiles(iniPath); })),
      FHttp(std::make_unique<THttp>(FRoutes, limits, std::move(web))) {}

TProbeServer::~TProbeServer() = default;

bool TProbeServer::Bind(const std::string& host, int port) {
  FBindError.clear();
  if (!FHttp->Bind(host, port, FBindError)) return false;
  FPort = FHttp->Port();
  return true;
}

bool TProbeServer::Serve() { return FHttp->Serve(); }

void TProbeServer::Stop() { FHttp->Stop(); }
