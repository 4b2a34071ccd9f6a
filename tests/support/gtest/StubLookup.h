// Replaces the host lookup for the lifetime of the guard, so that no test asks
// the machine's name server anything.
#pragma once

#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/IdException.h"
#include "net/IdStack.h"

class StubLookup {
 public:
  // Names found in the table resolve to their addresses: one address text,
  // or several separated by blanks in the order a system would give them
  // ("::1 127.0.0.9": an AAAA record sorted before an A record). Any other
  // name fails like an unknown name (11001).
  explicit StubLookup(std::map<std::string, std::string> names = {})
      : FPrevious(SetHostLookup([names = std::move(names), this](const std::string& host) {
          ++Calls;
          const auto it = names.find(host);
          if (it == names.end()) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
          return Addresses(it->second);
        })) {}
  ~StubLookup() { SetHostLookup(std::move(FPrevious)); }
  StubLookup(const StubLookup&) = delete;
  StubLookup& operator=(const StubLookup&) = delete;

  int Calls = 0;

  // The addresses of a blank-separated list of literals.
  static std::vector<TIdAddress> Addresses(const std::string& texts) {
    std::vector<TIdAddress> addresses;
    std::istringstream words(texts);
    for (std::string word; words >> word;) {
      TIdAddress address;
      if (!ParseAddressText(word, address)) throw std::logic_error("not an address: " + word);
      addresses.push_back(address);
    }
    return addresses;
  }

 private:
  THostLookup FPrevious;
};
