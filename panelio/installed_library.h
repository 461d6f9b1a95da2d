// The library object behind the free KVX functions of
// shared/driver_interface.h, which are what the driver-interface library
// exports. Our own programs pass their PanelLibrary to the parts that reach
// drives; a main whose code still calls the free functions installs the
// object it built, once, before any of that code runs.
#ifndef KORVEX_PANELIO_INSTALLED_LIBRARY_H_
#define KORVEX_PANELIO_INSTALLED_LIBRARY_H_

#include "panelio/panel_library.h"

namespace korvex {

// Not owned: the library must outlive every later call of a free function
// (in practice: the process). Null uninstalls it. Until one is installed
// the free functions find no drive, log nothing and fail with
// kErrorNotReady (21).
void InstallPanelLibrary(PanelLibrary* library);

}  // namespace korvex

#endif  // KORVEX_PANELIO_INSTALLED_LIBRARY_H_
