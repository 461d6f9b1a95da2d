// A German language library for the monitor's tests: a few texts and its
// own welcome picture.
#include "monitor/language_bitmaps.h"
#include "monitor/monitor_strings.h"

namespace {

// The welcome picture in other colours (test_language/143.png).
constexpr unsigned char kWelcomePicture[] = {
#include "tsger_143_png.inc"
};

}  // namespace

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

extern "C" __attribute__((visibility("default")))
const korvex::LanguageBitmap TapstoneBitmapTable[] = {
    {143, kWelcomePicture, sizeof(kWelcomePicture)},
    {0, nullptr, 0},
};
