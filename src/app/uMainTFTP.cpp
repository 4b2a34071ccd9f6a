// The TFTP check.
#include "uMain.h"

void TForm1::checkTFTP(const std::string&, const std::string&) {}
