// The DNS check.
#include "uMain.h"

void TForm1::checkDNSprepare(const std::string&, const std::string&) {}
void TForm1::checkDNS(const std::string&, const std::string&) {}
