// A German language library for the monitor's tests.
#include "monitor/monitor_strings.h"

extern "C" __attribute__((visibility("default")))
const korvex::LanguageString TapstoneStringTable[] = {
    {korvex::kStrDriveNotMounted,
     "Sicherung nicht m\xc3\xb6glich.  Das Korvex-Tapstone-Laufwerk ist nicht "
     "eingebunden."},
    {korvex::kStrTitle, "Korvex Tapstone"},
    {61229, "OK"},
    {61230, "Diagnosecode: %1 (100 % sicher)"},
    {61231,
     "Dieses Korvex Tapstone III Turbo muss gewartet werden.  Eines der "
     "gespiegelten Laufwerke ist defekt."},
    {0, nullptr},
};
