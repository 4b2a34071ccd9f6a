#include "WebConfig.h"

#include <crypt.h>
#include <gnutls/crypto.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <semaphore>
#include <sstream>

namespace {

// A web config is a few lines; anything far larger is not one.
constexpr std::streamsize kMaxFileBytes = 1 << 20;
// bcrypt looks at no more than this many bytes of a password.
constexpr std::size_t kBcryptMaxPassword = 72;

[[noreturn]] void Fail(const std::string& path, const std::string& why) {
  throw EWebConfig(path + ": " + why);
}

// The keys of Node, a mapping (or nothing), each once and each one of Known.
std::vector<std::pair<std::string, YAML::Node>> Entries(const YAML::Node& node,
                                                        const std::string& where,
                                                        const std::vector<std::string>& known,
                                                        const std::string& path) {
  std::vector<std::pair<std::string, YAML::Node>> entries;
  if (!node || node.IsNull()) return entries;
  if (!node.IsMap()) Fail(path, where + " is not a mapping of keys");
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) Fail(path, where + " has a key that is not a name");
    const std::string key = entry.first.Scalar();
    if (!known.empty() && std::find(known.begin(), known.end(), key) == known.end())
      Fail(path, "unknown key '" + key + "' in " + where);
    for (const auto& [seen, value] : entries)
      if (seen == key) Fail(path, "key '" + key + "' given twice in " + where);
    entries.emplace_back(key, entry.second);
  }
  return entries;
}

std::string Text(const YAML::Node& value, const std::string& key, const std::string& path) {
  if (value.IsNull()) return "";
  if (!value.IsScalar()) Fail(path, key + " is not a text");
  return value.Scalar();
}

bool Flag(const YAML::Node& value, const std::string& key, const std::string& path) {
  bool flag = false;
  if (!value.IsScalar() || !YAML::convert<bool>::decode(value, flag))
    Fail(path, key + " is neither true nor false");
  return flag;
}

// A file named in the config: relative to the config's own folder.
std::string Beside(const std::string& path, const std::string& file) {
  if (file.empty() || file[0] == '/') return file;
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? file : path.substr(0, slash + 1) + file;
}

int VersionRank(const std::string& version, const std::string& key, const std::string& path) {
  static const char* const kVersions[] = {"TLS10", "TLS11", "TLS12", "TLS13"};
  for (int i = 0; i < 4; ++i)
    if (version == kVersions[i]) return i;
  Fail(path, key + " '" + version + "' is none of TLS10, TLS11, TLS12, TLS13");
}

TClientAuth ClientAuthOf(const std::string& name, const std::string& path) {
  static const std::pair<const char*, TClientAuth> kKinds[] = {
      {"NoClientCert", TClientAuth::caNoClientCert},
      {"RequestClientCert", TClientAuth::caRequestClientCert},
      {"RequireAnyClientCert", TClientAuth::caRequireAnyClientCert},
      {"VerifyClientCertIfGiven", TClientAuth::caVerifyClientCertIfGiven},
      {"RequireAndVerifyClientCert", TClientAuth::caRequireAndVerifyClientCert},
  };
  for (const auto& [kindName, kind] : kKinds)
    if (name == kindName) return kind;
  Fail(path, "client_auth_type '" + name + "' is unknown");
}

void ReadTls(const YAML::Node& node, const std::string& path, TWebSettings& settings) {
  TTlsSettings& tls = settings.TlsSettings;
  std::string clientAuth = "NoClientCert";
  for (const auto& [key, value] :
       Entries(node, "tls_server_config",
               {"cert", "key", "client_ca", "cert_file", "key_file", "client_ca_file",
                "client_auth_type", "min_version", "max_version", "prefer_server_cipher_suites",
                "cipher_suites", "curve_preferences", "client_allowed_sans"},
               path)) {
    if (key == "cert") tls.Cert = Text(value, key, path);
    if (key == "key") tls.Key = Text(value, key, path);
    if (key == "client_ca") tls.ClientCa = Text(value, key, path);
    if (key == "cert_file") tls.CertFile = Beside(path, Text(value, key, path));
    if (key == "key_file") tls.KeyFile = Beside(path, Text(value, key, path));
    if (key == "client_ca_file") tls.ClientCaFile = Beside(path, Text(value, key, path));
    if (key == "client_auth_type") clientAuth = Text(value, key, path);
    if (key == "min_version") tls.MinVersion = Text(value, key, path);
    if (key == "max_version") tls.MaxVersion = Text(value, key, path);
    if (key == "prefer_server_cipher_suites") tls.PreferServerCipherSuites = Flag(value, key, path);
    // Settings that name Go's own cipher suites and curves, or that match a
    // client certificate's names: refused rather than dropped, since an
    // operator who wrote them counts on them.
    if ((key == "cipher_suites" || key == "curve_preferences" || key == "client_allowed_sans") &&
        !value.IsNull())
      Fail(path, key + " is not supported by this endpoint; remove it");
  }
  const bool hasCert = !tls.Cert.empty() || !tls.CertFile.empty();
  const bool hasKey = !tls.Key.empty() || !tls.KeyFile.empty();
  if (!tls.Cert.empty() && !tls.CertFile.empty()) Fail(path, "give cert or cert_file, not both");
  if (!tls.Key.empty() && !tls.KeyFile.empty()) Fail(path, "give key or key_file, not both");
  if (!tls.ClientCa.empty() && !tls.ClientCaFile.empty())
    Fail(path, "give client_ca or client_ca_file, not both");
  tls.ClientAuth = ClientAuthOf(clientAuth, path);
  const bool hasCa = !tls.ClientCa.empty() || !tls.ClientCaFile.empty();
  // Without a certificate of its own the endpoint speaks plain HTTP, as
  // the exporters do; everything else about TLS then means nothing.
  if (!hasCert && !hasKey) {
    if (hasCa || tls.ClientAuth != TClientAuth::caNoClientCert)
      Fail(path, "client certificates need cert_file and key_file");
    return;
  }
  if (!hasCert) Fail(path, "tls_server_config has a key but no cert_file");
  if (!hasKey) Fail(path, "tls_server_config has a cert_file but no key_file");
  if (hasCa && tls.ClientAuth == TClientAuth::caNoClientCert)
    Fail(path, "client_ca_file is given but client_auth_type is NoClientCert");
  if (!hasCa && (tls.ClientAuth == TClientAuth::caVerifyClientCertIfGiven ||
                 tls.ClientAuth == TClientAuth::caRequireAndVerifyClientCert))
    Fail(path, "client_auth_type " + clientAuth + " needs client_ca_file");
  if (VersionRank(tls.MinVersion, "min_version", path) >
      VersionRank(tls.MaxVersion, "max_version", path))
    Fail(path, "min_version is above max_version");
  settings.Tls = true;
}

// A header value goes into every response as it stands: one line of
// visible text, or it would start headers of its own.
void ReadHeaders(const YAML::Node& node, const std::string& path, TWebSettings& settings) {
  for (const auto& [name, value] :
       Entries(node, "http_server_config.headers",
               {"Content-Security-Policy", "X-Frame-Options", "X-Content-Type-Options",
                "X-XSS-Protection", "Strict-Transport-Security"},
               path)) {
    const std::string text = Text(value, name, path);
    for (const char c : text)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        Fail(path, "header " + name + " holds a control character");
    std::string lower = text;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (name == "X-Content-Type-Options" && !text.empty() && lower != "nosniff")
      Fail(path, "header X-Content-Type-Options may only be nosniff");
    if (name == "X-Frame-Options" && !text.empty() && lower != "deny" && lower != "sameorigin")
      Fail(path, "header X-Frame-Options may only be deny or sameorigin");
    if (!text.empty()) settings.Headers.emplace_back(name, text);
  }
}

bool IsBcryptHash(const std::string& hash) {
  return hash.size() == 60 &&
         (hash.rfind("$2a$", 0) == 0 || hash.rfind("$2b$", 0) == 0 || hash.rfind("$2y$", 0) == 0);
}

std::string Digest(const std::string& user, const std::string& hash, const std::string& password) {
  std::string text = user;
  text += '\0';
  text += hash;
  text += '\0';
  text += password;
  unsigned char digest[32];
  gnutls_hash_fast(GNUTLS_DIG_SHA256, text.data(), text.size(), digest);
  return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EWebConfig(path + ": cannot be read: " + std::strerror(errno));
  std::string text(static_cast<std::size_t>(kMaxFileBytes) + 1, '\0');
  in.read(text.data(), kMaxFileBytes + 1);
  if (in.bad()) throw EWebConfig(path + ": cannot be read");
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > static_cast<std::size_t>(kMaxFileBytes))
    throw EWebConfig(path + ": larger than 1 MiB");
  return text;
}

}  // namespace

TWebSettings ParseWebConfig(const std::string& text, const std::string& path) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    // The mark says where; the message of a parser error quotes no value.
    Fail(path, "not YAML (line " + std::to_string(e.mark.line + 1) + "): " + e.msg);
  }
  TWebSettings settings;
  try {
    for (const auto& [key, value] : Entries(
             root, "the file",
             {"tls_server_config", "http_server_config", "basic_auth_users", "rate_limit"}, path)) {
      if (key == "tls_server_config") ReadTls(value, path, settings);
      if (key == "http_server_config") {
        for (const auto& [inner, setting] :
             Entries(value, "http_server_config", {"http2", "headers"}, path)) {
          // HTTP/2 is a preference the clients fall back from; this
          // endpoint speaks HTTP/1.1 either way.
          if (inner == "http2") Flag(setting, "http2", path);
          if (inner == "headers") ReadHeaders(setting, path, settings);
        }
      }
      if (key == "basic_auth_users") {
        for (const auto& [user, hash] : Entries(value, "basic_auth_users", {}, path)) {
          const std::string text = Text(hash, "the password of " + user, path);
          if (!IsBcryptHash(text))
            Fail(path, "the password of user " + user + " is not a bcrypt hash");
          settings.Users.emplace(user, text);
        }
      }
      if (key == "rate_limit" && !value.IsNull())
        Fail(path, "rate_limit is not supported by this endpoint; remove it");
    }
  } catch (const YAML::Exception& e) {
    Fail(path, "line " + std::to_string(e.mark.line + 1) + ": " + e.msg);
  }
  return settings;
}

bool BcryptMatches(const std::string& password, const std::string& hash) {
  if (password.size() > kBcryptMaxPassword || password.find('\0') != std::string::npos)
    return false;
  crypt_data data{};
  const char* const output = crypt_rn(password.c_str(), hash.c_str(), &data, sizeof data);
  if (output == nullptr || output[0] == '*') return false;
  const std::size_t length = std::strlen(output);
  if (length != hash.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < length; ++i)
    difference |= static_cast<unsigned char>(output[i] ^ hash[i]);
  return difference == 0;
}

bool TFileStamp::operator==(const TFileStamp& other) const {
  return Device == other.Device && Inode == other.Inode && Size == other.Size &&
         Modified.tv_sec == other.Modified.tv_sec && Modified.tv_nsec == other.Modified.tv_nsec &&
         Changed.tv_sec == other.Changed.tv_sec && Changed.tv_nsec == other.Changed.tv_nsec;
}

TFileStamp StampOf(const std::string& path) {
  TFileStamp stamp;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.Device = st.st_dev;
  stamp.Inode = st.st_ino;
  stamp.Size = st.st_size;
  stamp.Modified = st.st_mtim;
  stamp.Changed = st.st_ctim;
  return stamp;
}

TWebConfigFile::TWebConfigFile(std::string path) : FPath(std::move(path)) {
  FStamp = StampOf(FPath);
  FText = ReadWhole(FPath);
  auto settings = std::make_shared<TWebSettings>(ParseWebConfig(FText, FPath));
  FTls = settings->Tls;
  FSettings = std::move(settings);
}

std::shared_ptr<const TWebSettings> TWebConfigFile::Current() {
  const TFileStamp stamp = StampOf(FPath);
  // A file's times move by the kernel's tick, so two writes within one
  // tick may leave the same stamp: while the stamp is that young, the
  // bytes are compared too.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const bool young =
      now.tv_sec - stamp.Modified.tv_sec < 2 || now.tv_sec - stamp.Changed.tv_sec < 2;
  std::lock_guard lock(FMutex);
  if (stamp == FStamp && !young) return FSettings;
  std::string text;
  try {
    text = ReadWhole(FPath);
  } catch (const EWebConfig& e) {
    FStamp = stamp;
    FText.clear();
    FSettings.reset();
    FProblem = e.what();
    return FSettings;
  }
  if (stamp == FStamp && text == FText) return FSettings;
  FStamp = stamp;
  FText = text;
  FGranted.clear();
  try {
    auto settings = std::make_shared<TWebSettings>(ParseWebConfig(text, FPath));
    if (settings->Tls != FTls)
      throw EWebConfig(FPath + (FTls ? ": TLS was on at start-up; restart to switch it off"
                                     : ": TLS was off at start-up; restart to switch it on"));
    FSettings = std::move(settings);
    FProblem.clear();
  } catch (const EWebConfig& e) {
    FSettings.reset();
    FProblem = e.what();
  }
  return FSettings;
}

std::string TWebConfigFile::Problem() const {
  std::lock_guard lock(FMutex);
  return FProblem;
}

bool TWebConfigFile::Allows(const TWebSettings& settings, const std::string& user,
                            const std::string& password) {
  const auto found = settings.Users.find(user);
  // An unknown user costs as much as a known one (bcrypt at the usual cost
  // 10), so that the time of the refusal does not tell which users there are.
  static const std::string kNoOne = [] {
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    crypt_data data{};
    const char* hash = nullptr;
    if (crypt_gensalt_rn("$2y$", 10, nullptr, 0, setting, sizeof setting) != nullptr)
      hash = crypt_rn("no user", setting, &data, sizeof data);
    return std::string(hash != nullptr && hash[0] != '*' ? hash : "");
  }();
  const std::string& hash = found != settings.Users.end() ? found->second : kNoOne;
  const std::string digest = Digest(user, hash, password);
  {
    std::lock_guard lock(FMutex);
    if (found != settings.Users.end() && FGranted.count(digest) != 0) return true;
  }
  // bcrypt costs tens of milliseconds by design: a client trying
  // passwords on many connections would have every core spend them. A few
  // at a time; the others wait their turn (a known user's right password
  // is remembered, and waits no more).
  static std::counting_semaphore<4> bcrypts(4);
  bcrypts.acquire();
  const bool matches = BcryptMatches(password, hash) && found != settings.Users.end();
  bcrypts.release();
  if (matches) {
    std::lock_guard lock(FMutex);
    // A few users, each with one password: a set that keeps growing is
    // someone trying passwords that happen to be right, and starts over.
    if (FGranted.size() >= 256) FGranted.clear();
    FGranted.insert(digest);
  }
  return matches;
}
