// Replaces the host lookup for the lifetime of the guard, so that no test asks
// the machine's name server anything.
#pragma once

#include <map>
#include <string>

#include "net/IdException.h"
#include "net/IdStack.h"

class StubLookup {
 public:
  // Names found in the table resolve to their address; any other name fails
  // like an unknown name (11001).
  explicit StubLookup(std::map<std::string, std::string> names = {})
      : FPrevious(SetHostLookup([names = std::move(names), this](const std::string& host) {
          ++Calls;
          const auto it = names.find(host);
          if (it == names.end()) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
          return it->second;
        })) {}
  ~StubLookup() { SetHostLookup(std::move(FPrevious)); }
  StubLookup(const StubLookup&) = delete;
  StubLookup& operator=(const StubLookup&) = delete;

  int Calls = 0;

 private:
  THostLookup FPrevious;
};
