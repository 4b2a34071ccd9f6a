#include "IdSNTP.h"

TIdSNTP::TIdSNTP() { Port = 123; }
