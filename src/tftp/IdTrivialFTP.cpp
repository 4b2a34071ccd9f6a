#include "IdTrivialFTP.h"

TIdTrivialFTP::TIdTrivialFTP() {
  Port = 69;
  ReceiveTimeout = 4000;
}
