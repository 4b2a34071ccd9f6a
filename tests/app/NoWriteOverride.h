// Tests run as root on CI, and root writes to read-only folders anyway. This
// guard drops the capability that lets it, for the calling thread, so a
// read-only folder refuses a write as it does for a user; it puts it back at
// the end. A process without the capability is not affected at all.
#pragma once

#include <sys/capability.h>

class NoWriteOverride {
 public:
  NoWriteOverride() : FSaved(cap_get_proc()) {
    cap_t caps = cap_dup(FSaved);
    const cap_value_t drop[] = {CAP_DAC_OVERRIDE};
    cap_set_flag(caps, CAP_EFFECTIVE, 1, drop, CAP_CLEAR);
    cap_set_proc(caps);
    cap_free(caps);
  }
  ~NoWriteOverride() {
    cap_set_proc(FSaved);
    cap_free(FSaved);
  }
  NoWriteOverride(const NoWriteOverride&) = delete;
  NoWriteOverride& operator=(const NoWriteOverride&) = delete;

 private:
  cap_t FSaved;
};
