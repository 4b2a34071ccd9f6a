// The TFTP check as a kind of check (CheckKinds.h): its row and its finding.
#pragma once

#include <cstdint>
#include <string>

#include "app/CheckKinds.h"

// Why a TFTP check got no file, as far as a monitoring system tells causes
// apart (the report line says only "Error").
enum class TTftpFault {
  None,
  NotFound,  // the server answered "file not found"
  NoAnswer,  // nothing came back before the time ran out
  Other,     // any other error: the server's, the socket's, a broken transfer
};

// What a TFTP check found (TCheckFound::Detail).
struct TTftpFound {
  std::int64_t FileSize = 0;  // the bytes that arrived
  std::string Sha256;         // their digest (hex); empty when none arrived and the check failed
  TTftpFault Fault = TTftpFault::None;
};

extern const TCheckKind TftpCheckKind;
