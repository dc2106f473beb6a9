// The station's constant tables, and the foreground's store of Mode.
#include "core/station.h"

#include "platform/machine.h"

void SetMode(Station& s, std::uint8_t mode) {
  platform::InterruptsOff off(platform::InterruptLock());
  s.Mode = mode;
}

const char* const RxLineNames[8] = {"", "", "", "", "CTS", "DSR", "RI", "DCD"};

const PString<30> BannerLines[5] = {
    PString<30>(""),
    PString<30>("  Z E L T R I X v 2.3"),
    PString<30>("       ** Q Z 9 Q Z **"),
    PString<30>(std::string(28, '\xC4')),
    PString<30>("       Alt-H  for help"),
};
