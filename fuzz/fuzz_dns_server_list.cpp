// The DNS server list as the user types it into the INI file, split by the
// form into the servers it checks one by one.
//
// What must hold: no input makes the split crash or hang; every check gets
// the service host name; the servers never hold more bytes than the list;
// and for a list without quotes, where nothing can hide a separator, the
// servers are exactly the list's other characters in order, none holding a
// ";" or a blank or control character, and there are never more of them than
// separators plus one. What each server stands for follows the network
// layer's one rule: a literal (dotted IPv4, IPv6 bare or in brackets) never
// reaches the lookup, and its address, written back as text, reads as the
// same address; any other text goes to the lookup (here a stub that gives an
// IPv6 address before an IPv4 one), and the IPv4 one is used unless IPv6 is
// insisted on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzForm.h"
#include "net/IdException.h"
#include "net/IdStack.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

int Lookups = 0;

const TIdAddress& NameV4() {
  static const TIdAddress address = TIdAddress::IPv4(0xC0000201);  // 192.0.2.1
  return address;
}
const TIdAddress& NameV6() {
  static const TIdAddress address = [] {
    std::uint8_t bytes[16] = {0x20, 0x01, 0x0D, 0xB8};  // 2001:db8::1
    bytes[15] = 1;
    return TIdAddress::IPv6(bytes);
  }();
  return address;
}

// One server's meaning, in each family a caller may want.
void CheckMeaning(const std::string& host) {
  TIdAddress literal;
  const bool isLiteral = ParseAddressText(host, literal);
  if (isLiteral) {
    TIdAddress back;
    Check(ParseAddressText(literal.Text(), back) && back == literal);
  }
  for (const TIdFamily wanted : {faAny, faIPv4, faIPv6}) {
    const int before = Lookups;
    try {
      const TIdAddress got = ResolveHost(host, wanted);
      Check(wanted != faIPv4 || got.IsIPv4());
      Check(wanted != faIPv6 || !got.IsIPv4());
      TIdAddress same;  // "localhost" is ::1 in IPv6
      Check(isLiteral ? ParseAddressText(host, same, wanted) && got == same
                      : got == (wanted == faIPv6 ? NameV6() : NameV4()));
    } catch (const EIdSocketError& e) {
      // Only a literal of the other family than the one insisted on.
      Check(isLiteral && wanted != faAny && e.ErrorCode() == Id_WSAEAFNOSUPPORT);
    }
    Check(Lookups - before == (isLiteral ? 0 : 1));
  }
}

bool IsSeparator(char c) {
  const auto code = static_cast<unsigned char>(c);
  return c == ';' || (code >= 1 && code <= 32);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TCountingScreen screen;
  static TRecordingForm form(screen, "/nonexistent/Fuzz");
  // No text of the list may reach a name server.
  static const bool stubbed = (SetHostLookup([](const std::string&) {
                                 ++Lookups;
                                 return std::vector<TIdAddress>{NameV6(), NameV4()};
                               }),
                               true);
  (void)stubbed;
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
    CheckMeaning(check.Host);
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
