// The NTP check.
#include "uMain.h"

void TForm1::checkNTP(const std::string&) {}
