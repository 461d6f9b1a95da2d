// A German language library for the monitor's tests.
#include "monitor/monitor_strings.h"

extern "C" __attribute__((visibility("default")))
const korvex::LanguageString TapstoneStringTable[] = {
    {korvex::kStrDriveNotMounted,
     "Sicherung nicht m\xc3\xb6glich.  Das Korvex-Tapstone-Laufwerk ist nicht "
     "eingebunden."},
    {korvex::kStrTitle, "Korvex Tapstone"},
    {0, nullptr},
};
