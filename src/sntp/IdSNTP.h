// SNTP client: asks an NTP server for the time and sets the PC clock from it.
#pragma once

#include "net/IdUDPBase.h"
#include "platform/DateTime.h"

class TIdSNTP : public TIdUDPClient {
 public:
  TIdSNTP();
};
