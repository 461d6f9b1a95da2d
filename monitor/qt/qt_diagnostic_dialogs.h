// The mirror-failure dialogs as Qt windows, made on the GUI thread of the
// process's QApplication (which must exist and run its loop) whichever
// thread asks; opening one never waits for it.
#ifndef KORVEX_MONITOR_QT_QT_DIAGNOSTIC_DIALOGS_H_
#define KORVEX_MONITOR_QT_QT_DIAGNOSTIC_DIALOGS_H_

#include <memory>

#include "monitor/diagnostic_dialogs.h"

namespace korvex {

std::unique_ptr<DiagnosticDialogs> NewQtDiagnosticDialogs();

}  // namespace korvex

#endif  // KORVEX_MONITOR_QT_QT_DIAGNOSTIC_DIALOGS_H_
