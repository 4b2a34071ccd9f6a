// The web configuration file of Prometheus exporters (--web.config.file):
// TLS for the endpoint and the users who may scrape it, in the YAML format
// every official exporter reads, with the same keys and the same meaning.
//
//   tls_server_config:
//     cert_file: server.crt        # or cert: PEM text
//     key_file: server.key         # or key: PEM text
//     client_auth_type: RequireAndVerifyClientCert
//     client_ca_file: clients.crt  # or client_ca: PEM text
//     min_version: TLS12
//   http_server_config:
//     headers: {X-Content-Type-Options: nosniff}
//   basic_auth_users:
//     alice: $2y$10$...            # bcrypt
//
// The file is strict as theirs is: an unknown key, a value of the wrong
// kind or a setting this endpoint cannot honour is an error at start-up,
// never silently dropped. Passwords are checked with the system's crypt
// (libxcrypt knows bcrypt); no password or hash ever appears in a message.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A web configuration that cannot be used; the message names the key and
// the file, never a secret.
class EWebConfig : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How a client must show a certificate, as the exporters name it.
enum class TClientAuth {
  caNoClientCert,
  caRequestClientCert,
  caRequireAnyClientCert,
  caVerifyClientCertIfGiven,
  caRequireAndVerifyClientCert,
};

struct TTlsSettings {
  // PEM text, or the file that holds it (paths relative to the web config's
  // folder, as the exporters resolve them).
  std::string Cert, CertFile;
  std::string Key, KeyFile;
  std::string ClientCa, ClientCaFile;
  TClientAuth ClientAuth = TClientAuth::caNoClientCert;
  std::string MinVersion = "TLS12";  // TLS10 .. TLS13
  std::string MaxVersion = "TLS13";
  bool PreferServerCipherSuites = true;
};

struct TWebSettings {
  bool Tls = false;  // a tls_server_config with a certificate
  TTlsSettings TlsSettings;
  // http_server_config.headers: added to every response.
  std::vector<std::pair<std::string, std::string>> Headers;
  // User -> bcrypt hash; empty: no password asked.
  std::map<std::string, std::string> Users;
};

// Reads the YAML Text of a web config found at Path (for relative file
// names and messages); throws EWebConfig.
TWebSettings ParseWebConfig(const std::string& text, const std::string& path);

// Whether Password is User's, by the bcrypt hash Hash, with the system's
// crypt; the output is compared in constant time. A password longer than
// bcrypt's 72 bytes never matches (bcrypt would look at its start only).
bool BcryptMatches(const std::string& password, const std::string& hash);

// A file's identity and version, for a cheap check of whether it changed.
struct TFileStamp {
  dev_t Device = 0;
  ino_t Inode = 0;
  off_t Size = -1;
  timespec Modified{};
  timespec Changed{};
  bool operator==(const TFileStamp& other) const;
};
TFileStamp StampOf(const std::string& path);  // Size -1 when it cannot be read

// The web config file as requests see it: read at start-up, read again when
// it changes (a stat per request, and a read while it is a second old). A change that no longer
// reads, or that would switch TLS on or off (fixed at start-up), makes every request fail with 500
// until the file is mended: the endpoint never goes on with the users or the certificate the
// operator meant to replace. Used by many threads at once.
class TWebConfigFile {
 public:
  // Reads Path; throws EWebConfig when it cannot be used.
  explicit TWebConfigFile(std::string path);

  const std::string& Path() const { return FPath; }
  // The settings in force now, or null when the file, changed, no longer
  // reads (Problem() says why).
  std::shared_ptr<const TWebSettings> Current();
  std::string Problem() const;
  // Whether User and Password may scrape under Settings. A pair once found
  // right is remembered (as a digest) until the file changes, so that only
  // the first scrape of a user pays for bcrypt.
  bool Allows(const TWebSettings& settings, const std::string& user, const std::string& password);

 private:
  std::string FPath;
  mutable std::mutex FMutex;
  TFileStamp FStamp;
  std::string FText;
  bool FTls = false;
  std::shared_ptr<const TWebSettings> FSettings;
  std::string FProblem;
  std::set<std::string> FGranted;  // digests of user, hash and password
};
