// For as long as the guard lives, a call of the system's resolver
// (getaddrinfo) fails the running test and answers EAI_FAIL without asking
// anyone. Outside the guard, getaddrinfo works as ever. A test that claims
// "no query" holds one of these.
#pragma once

class ForbiddenSystemLookup {
 public:
  ForbiddenSystemLookup();
  ~ForbiddenSystemLookup();
  ForbiddenSystemLookup(const ForbiddenSystemLookup&) = delete;
  ForbiddenSystemLookup& operator=(const ForbiddenSystemLookup&) = delete;

  // How often the resolver was asked meanwhile.
  int Calls() const;
};
