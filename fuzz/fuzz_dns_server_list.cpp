// The DNS server list as the user types it into the INI file, split by the
// form into the servers it checks one by one.
//
// What must hold: no input makes the split crash or hang; every check gets
// the service host name; the servers never hold more bytes than the list;
// and for a list without quotes, where nothing can hide a separator, the
// servers are exactly the list's other characters in order, none holding a
// ";" or a blank or control character, and there are never more of them than
// separators plus one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/FuzzForm.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return c == ';' || (code >= 1 && code <= 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TCountingScreen screen;
  static TRecordingForm form(screen, "/nonexistent/Fuzz");
  form.SplitDNS = true;
  form.Checks.clear();

  const std::string list(reinterpret_cast<const char*>(data), size);
  form.checkDNSprepare(list, ServiceHostName);

  if (list.empty()) {
    Check(form.Checks.empty());
    return 0;
  }
  std::size_t total = 0;
  std::string joined;
  for (const TRecordedCheck& check : form.Checks) {
    Check(check.Kind == 'd' && check.Argument == ServiceHostName);
    total += check.Host.size();
    joined += check.Host;
  }
  Check(total <= list.size());

  if (list.find('"') == std::string::npos) {
    std::string expected;
    std::size_t separators = 0;
    for (char c : list) {
      if (IsSeparator(c))
        ++separators;
      else
        expected.push_back(c);
    }
    Check(joined == expected);
    Check(form.Checks.size() <= separators + 1);
    for (const TRecordedCheck& check : form.Checks)
      for (char c : check.Host) Check(!IsSeparator(c));
  }
  return 0;
}
