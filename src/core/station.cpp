// The station's constant tables.
#include "core/station.h"

const char* const RxLineNames[8] = {"", "", "", "", "CTS", "DSR", "RI", "DCD"};

const PString<30> BannerLines[5] = {
    PString<30>(""),
    PString<30>("  Z E L T R I X v 2.3"),
    PString<30>("       ** Q Z 9 Q Z **"),
    PString<30>(std::string(28, '\xC4')),
    PString<30>("       Alt-H  for help"),
};
