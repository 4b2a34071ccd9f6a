// TFTP client: downloads one file from a TFTP server into a stream.
#pragma once

#include "net/IdUDPBase.h"

enum TIdTFTPMode { tfNetAscii = 0, tfOctet = 1 };

class TIdTrivialFTP : public TIdUDPClient {
 public:
  TIdTrivialFTP();

  TIdTFTPMode TransferMode = tfOctet;
  int RequestedBlockSize = 1500;
};
