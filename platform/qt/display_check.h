// Whether the X display that Qt would use answers. Qt's X11 platform
// plugin ends the process when it cannot open its display, so every Qt
// window of the system asks this first and takes its no-display form when
// the answer is no.
#ifndef KORVEX_PLATFORM_QT_DISPLAY_CHECK_H_
#define KORVEX_PLATFORM_QT_DISPLAY_CHECK_H_

namespace korvex::qt {

// True when DISPLAY names a display and a connection to it opens (and is
// closed again at once).
bool DisplayOpens();

}  // namespace korvex::qt

#endif  // KORVEX_PLATFORM_QT_DISPLAY_CHECK_H_
