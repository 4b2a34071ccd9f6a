// Sets an environment variable (or removes it, for nullptr) for the guard's
// lifetime, and puts back what was there.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : FName(name) {
    if (const char* old = std::getenv(name)) FOld = old;
    Set(name, value);
  }
  ~ScopedEnv() { Set(FName.c_str(), FOld ? FOld->c_str() : nullptr); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  static void Set(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value != nullptr ? value : "");  // "" removes it there
#else
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
#endif
  }

  std::string FName;
  std::optional<std::string> FOld;
};
