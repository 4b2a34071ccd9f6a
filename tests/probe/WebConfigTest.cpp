// The web config file as the exporters write it: what it refuses (and that
// a refusal never quotes a secret), bcrypt through the system's crypt, and
// an endpoint that asks for a password and follows the file as it changes.
// TLS with real Prometheus is PrometheusTest.cpp's.

#include <crypt.h>
#include <gtest/gtest.h>

#include <thread>

#include "ProbeSites.h"
#include "exporter/Probe.h"
#include "exporter/WebConfig.h"
#include "support/servers/ChildProcess.h"

namespace {

// Each call yields a different string for the same password: the null pointer and zero length
// given to crypt_gensalt_rn make libcrypt draw the salt itself. A test that compares hashes must
// therefore keep the string it wrote. The cost is a power of two, so 5 means 32 rounds, which
// keeps the many hashes made here quick.
std::string Bcrypt(const std::string& password, const char* prefix = "$2y$", int cost = 5) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  crypt_data data{};
  EXPECT_NE(crypt_gensalt_rn(prefix, cost, nullptr, 0, setting, sizeof setting), nullptr);
  // crypt_rn returns a pointer into data, so the result has to be copied into the returned string
  // before data goes out of scope.
  return crypt_rn(password.c_str(), setting, &data, sizeof data);
}

TEST(WebConfig, ReadsTheExportersKeysAndRefusesTheRest) {
  const std::string hash = Bcrypt("secret");
  // The path in the last argument gives the directory for relative names: server.crt becomes
  // /etc/tolvane/server.crt, while the absolute key_file stays as written. Nothing here creates
  // these files, so parsing has to succeed without them.
  const TWebSettings settings = ParseWebConfig(
      "tls_server_config:\n"
      "  cert_file: server.crt\n"
      "  key_file: /etc/keys/server.key\n"
      "  client_auth_type: RequireAndVerifyClientCert\n"
      "  client_ca_file: ca.crt\n"
      "  min_version: TLS13\n"
      "http_server_config:\n"
      "  http2: false\n"
      "  headers:\n"
      "    X-Frame-Options: deny\n"
      "basic_auth_users:\n"
      "  alice: " +
          hash + "\n",
      "/etc/tolvane/web.yml");
  EXPECT_TRUE(settings.Tls);
  EXPECT_EQ(settings.TlsSettings.CertFile, "/etc/tolvane/server.crt");
  EXPECT_EQ(settings.TlsSettings.KeyFile, "/etc/keys/server.key");
  EXPECT_EQ(settings.TlsSettings.ClientCaFile, "/etc/tolvane/ca.crt");
  EXPECT_EQ(settings.TlsSettings.ClientAuth, TClientAuth::caRequireAndVerifyClientCert);
  EXPECT_EQ(settings.TlsSettings.MinVersion, "TLS13");
  EXPECT_EQ(settings.Headers,
            (std::vector<std::pair<std::string, std::string>>{{"X-Frame-Options", "deny"}}));
  EXPECT_EQ(settings.Users, (std::map<std::string, std::string>{{"alice", hash}}));
  // An empty file asks for nothing, as the exporters read it.
  EXPECT_FALSE(ParseWebConfig("", "web.yml").Tls);

  // Valid by itself and ends inside the tls_server_config mapping, so a row can append lines
  // indented by two spaces and be refused for those alone. The row with both cert and ca_file also
  // fixes an order: unknown keys are reported before the clash of cert with cert_file.
  const std::string tls = "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n";
  const struct {
    const char* Name;
    std::string Text;
    // A fragment the message must contain, not the whole message.
    std::string Says;
  } refused[] = {
      {"an unknown key", "basic_auth_user:\n  alice: " + hash + "\n",
       "unknown key 'basic_auth_user'"},
      {"an unknown key inside", tls + "  cert: x\n  ca_file: c\n", "unknown key 'ca_file'"},
      {"a key twice", "basic_auth_users: {}\nbasic_auth_users: {}\n", "given twice"},
      {"not YAML", "tls_server_config: [\n", "not YAML"},
      {"not a mapping", "- a\n- b\n", "not a mapping"},
      {"a cert without its key", "tls_server_config:\n  cert_file: a.crt\n", "no key_file"},
      {"a key without its cert", "tls_server_config:\n  key_file: a.key\n", "no cert_file"},
      {"cert and cert_file", tls + "  cert: x\n", "not both"},
      {"a CA without a policy", tls + "  client_ca_file: c\n", "NoClientCert"},
      {"verifying without a CA", tls + "  client_auth_type: RequireAndVerifyClientCert\n",
       "needs client_ca_file"},
      {"an unknown policy", tls + "  client_auth_type: Sometimes\n", "'Sometimes' is unknown"},
      {"an unknown version", tls + "  min_version: SSL3\n", "none of TLS10"},
      {"versions the wrong way round", tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "above max_version"},
      {"client certificates without TLS",
       "tls_server_config:\n  client_auth_type: RequestClientCert\n", "need cert_file"},
      {"cipher suites by Go's names", tls + "  cipher_suites: [TLS_AES_128_GCM_SHA256]\n",
       "cipher_suites is not supported"},
      {"allowed names",
       tls + "  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: [a]\n",
       "client_allowed_sans is not supported"},
      {"a rate limit", "rate_limit:\n  interval: 1s\n  burst: 20\n", "rate_limit is not supported"},
      {"a header that starts another",
       "http_server_config:\n  headers:\n    X-XSS-Protection: \"1\\r\\nSet-Cookie: a=b\"\n",
       "control character"},
      {"an unknown header", "http_server_config:\n  headers:\n    Set-Cookie: a=b\n",
       "unknown key 'Set-Cookie'"},
      {"a password in clear", "basic_auth_users:\n  alice: hunter2hunter2\n", "not a bcrypt hash"},
      {"a hash of another kind",
       "basic_auth_users:\n  alice: $6$salt$4Fo1VAE9v0uf2kH1yXHfpP.jjGQfU8b8mvYRq0tk0EfgTpvtRp0I\n",
       "not a bcrypt hash"},
  };
  for (const auto& c : refused) {
    try {
      ParseWebConfig(c.Text, "/etc/tolvane/web.yml");
      // Reached only when the parser returns normally. The failure doesn't end the loop, so the
      // remaining rows still run.
      ADD_FAILURE() << c.Name << ": accepted";
    } catch (const EWebConfig& e) {
      const std::string said = e.what();
      // With position 0, rfind can match only at the very start, so this checks that the message
      // begins with the file's path.
      EXPECT_EQ(said.rfind("/etc/tolvane/web.yml: ", 0), 0u) << c.Name << ": " << said;
      EXPECT_NE(said.find(c.Says), std::string::npos) << c.Name << ": " << said;
      // One marker for each kind of secret in the table: the clear password, the foreign hash, and
      // the generated hashes, of which only the prefix is known beforehand because the salt is
      // random.
      for (const char* secret : {"hunter2", "$6$salt", "$2y$"})
        EXPECT_EQ(said.find(secret), std::string::npos) << c.Name << ": " << said;
    }
  }
}

TEST(WebConfig, ChecksBcryptWithTheSystemsCrypt) {
  const std::string long72(72, 'p');
  const struct {
    const char* Name;
    std::string Password, Hash;
    bool Matches;
  } cases[] = {
      {"the password ($2y$)", "secret", Bcrypt("secret"), true},
      {"the password ($2b$)", "secret", Bcrypt("secret", "$2b$"), true},
      {"another", "Secret", Bcrypt("secret"), false},
      {"empty", "", Bcrypt("secret"), false},
      {"72 bytes", long72, Bcrypt(long72), true},
      // bcrypt reads 72 bytes: a longer one would match by its start alone.
      {"more than 72 bytes", long72 + "x", Bcrypt(long72), false},
      {"a broken hash", "secret", "$2y$05$tooshort", false},
  };
  // A hash that can't be read has to come back as false: an exception would end the test here.
  for (const auto& c : cases) EXPECT_EQ(BcryptMatches(c.Password, c.Hash), c.Matches) << c.Name;
}

// Base64 by a bit buffer: each byte adds 8 bits, and each full group of 6 leaves as one digit,
// highest bits first. "a:b" is 24 bits and gives exactly "YTpi".
std::string Basic(const std::string& userAndPassword) {
  static const char* const kDigits =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  // Taken as unsigned char so that a byte above 127 isn't sign-extended over the bits still
  // waiting in the buffer.
  for (const unsigned char c : userAndPassword) {
    bits = bits << 8 | c;
    count += 8;
    while (count >= 6) out += kDigits[(bits >> (count -= 6)) & 63];
  }
  // Leftover bits are filled with zeros on the right to make a last digit, then '=' pads to a
  // multiple of four. "a" gives Y, leaves the two bits 01, which become 010000 or Q, and ends as
  // "YQ==".
  if (count > 0) out += kDigits[(bits << (6 - count)) & 63];
  while (out.size() % 4 != 0) out += '=';
  return "Basic " + out;
}

// The endpoint asks every request for a user's password, and reads the
// file again when it changes: a new password replaces the old at once; a
// file that no longer reads is 500 for everyone (never the last users
// again) until it is mended.
TEST(WebConfig, AnEndpointFollowsItsUsersAsTheFileChanges) {
  const std::string dir = MakeTempDir("tolvane-webconfig");
  WriteFile(dir + "/site.ini", "[centrex]\r\n");
  const std::string web = dir + "/web.yml";
  WriteFile(web, "basic_auth_users:\n  alice: " + Bcrypt("first") + "\n");
  TProbeServer server(dir + "/site.ini", {}, std::make_shared<TWebConfigFile>(web));
  // Port 0 lets the system pick a free port, so Port() is read only after this. Binding before the
  // thread starts means a failed bind leaves no thread to join.
  ASSERT_TRUE(server.Bind("127.0.0.1", 0));
  std::thread serving([&] { server.Serve(); });
  const int port = server.Port();
  // Empty credentials send no Authorization header at all, rather than an empty one.
  const auto status = [&](const std::string& credentials) {
    THeaderList headers;
    if (!credentials.empty()) headers.emplace_back("Authorization", Basic(credentials));
    return Get(port, "/metrics", headers).Status;
  };
  // The serving thread may not be answering yet, so the first request is repeated until it
  // succeeds.
  ASSERT_TRUE(WaitUntil([&] { return status("alice:first") == 200; }));
  EXPECT_EQ(status(""), 401);
  EXPECT_EQ(status("alice:second"), 401);
  EXPECT_EQ(status("bob:first"), 401);
  // Twice: the second is answered from what the first found.
  EXPECT_EQ(status("alice:first"), 200);

  // A bcrypt hash is always 60 characters, so the file keeps its exact length and size alone can't
  // reveal the change. There is no wait either: the very next request must see the new password
  // and no longer honour the remembered one.
  WriteFile(web, "basic_auth_users:\n  alice: " + Bcrypt("second") + "\n");
  EXPECT_EQ(status("alice:first"), 401);
  EXPECT_EQ(status("alice:second"), 200);

  WriteFile(web, "basic_auth_users:\n  alice: " + Bcrypt("third") + "\n  alice: x\n");
  EXPECT_EQ(status("alice:second"), 500);
  // 500 rather than 401 even without credentials: the state of the file is decided before the
  // password is looked at.
  EXPECT_EQ(status(""), 500);
  WriteFile(web, "basic_auth_users:\n  alice: " + Bcrypt("third") + "\n");
  EXPECT_EQ(status("alice:third"), 200);

  // Switching TLS on needs a restart: until then, 500 as well.
  WriteFile(web, "tls_server_config:\n  cert_file: a.crt\n  key_file: a.key\n");
  // This file lists no users, so a 200 here would mean the password had been dropped while TLS was
  // still off.
  EXPECT_EQ(status("alice:third"), 500);

  // Stop comes first so that Serve returns and join can finish. The directory goes last, once no
  // request can read the file any more.
  server.Stop();
  serving.join();
  RemoveTree(dir);
}

}  // namespace
