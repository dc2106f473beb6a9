// A keying interface as a MACHINE.INI line would name it, for the tests.
#pragma once

#include "platform/host/serial/keying_lines.h"

namespace platform::host {

inline KeyingOptions Wiring(WireLine key, WireLine ptt, int lead_ms = 0, int tail_ms = 0) {
  KeyingOptions o;
  o.key = key;
  o.ptt = ptt;
  o.lead_ms = lead_ms;
  o.tail_ms = tail_ms;
  o.given = true;
  return o;
}

}  // namespace platform::host
