// Tapstone: the button monitor, one per user session. It watches the
// Tapstone drives and starts the action chosen for a drive when its button
// is pressed. It runs until its session ends (SIGTERM, SIGHUP or SIGINT).
#include <QApplication>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "devices/simulated/simulated_drive_backend.h"
#include "monitor/qt/monitor_bitmaps.h"
#include "monitor/qt/qt_diagnostic_dialogs.h"
#include "monitor/qt/welcome_dialog.h"
#include "monitor/tapstone_startup.h"
#include "panelio/panel_library.h"
#include "platform/clock.h"
#include "platform/command_line.h"
#include "platform/posix/dl_shared_libraries.h"
#include "platform/posix/epoll_event_loop.h"
#include "platform/posix/flock_single_instance.h"
#include "platform/posix/host_sessions.h"
#include "platform/posix/korvex_root.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/posix_message_box.h"
#include "platform/posix/posix_processes.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/posix/x11_window_messages.h"
#include "platform/qt/display_check.h"
#include "platform/qt/qt_event_loop.h"
#include "platform/qt/qt_message_box.h"

int main(int argc, char** argv) {
  // With a display the monitor is a Qt application and Qt's loop drives
  // its handlers, so that its windows live on the thread that handles the
  // device and session changes. Qt's X11 plugin ends the process when the
  // display does not open: ask first.
  // Qt's X11 plugin starts a thread of its own, which must not take the
  // stop signals that the loop watches.
  korvex::posix::BlockStopSignals();
  std::unique_ptr<QApplication> application;
  if (korvex::qt::DisplayOpens()) {
    static int qt_argc = 3;
    static char name[] = "Tapstone";
    static char platform_option[] = "-platform";
    static char platform[] = "xcb";
    static char* qt_argv[] = {name, platform_option, platform, nullptr};
    application = std::make_unique<QApplication>(qt_argc, qt_argv);
    // QCoreApplication took the locale from the environment; the monitor's
    // texts and logs are made in the C locale, as without a display.
    std::setlocale(LC_ALL, "C");
  }
  std::unique_ptr<korvex::EventLoop> loop =
      application != nullptr ? korvex::qt::NewQtEventLoop()
                             : korvex::posix::NewEpollEventLoop();
  if (loop == nullptr) {
    std::fputs("Tapstone: no event loop\n", stderr);
    return 1;
  }
  korvex::posix::WatchStopSignals(*loop, [&] { loop->Quit(0); });
  // The log lives on C:, which a fresh machine root does not have yet.
  korvex::posix::EnsureMachineRoot();
  auto drives = korvex::NewSimulatedDriveBackend();
  auto files = korvex::posix::NewPosixFileSystem(drives.get());
  korvex::PanelLibrary library(files.get(), drives.get(), [] {
    return korvex::posix::OpenMachineSettingsStore();
  });
  auto settings = korvex::posix::OpenMachineSettingsStore();
  auto processes = korvex::posix::NewHostProcesses(drives.get());
  std::unique_ptr<korvex::MessageBox> message_box =
      application != nullptr
          ? korvex::qt::NewQtMessageBox(korvex::posix::NewMessageBox())
          : korvex::posix::NewMessageBox();
  auto windows = korvex::posix::NewX11WindowMessages();
  auto libraries = korvex::posix::NewDlSharedLibraries();
  auto instance = korvex::posix::NewFlockSingleInstance();
  auto clock = korvex::NewSteadyClock();
  // The simulated sessions when KORVEX_SESSION_ID is set, else logind's.
  auto sessions = korvex::posix::NewHostSessions();
  korvex::MonitorHost host{settings.get(),  &drives->ButtonInterfaces(),
                           processes.get(), message_box.get(),
                           windows.get(),   libraries.get(),
                           instance.get(),  loop.get(),
                           &library,        clock.get(),
                           files.get(),     sessions.get()};
  std::unique_ptr<korvex::DiagnosticDialogs> diagnostic_dialogs;
  std::unique_ptr<korvex::WelcomeWindow> welcome;
  std::unique_ptr<korvex::BitmapCheck> bitmap_check;
  if (application != nullptr) {
    diagnostic_dialogs = korvex::NewQtDiagnosticDialogs();
    host.diagnostic_dialogs = diagnostic_dialogs.get();
    welcome = korvex::NewQtWelcomeWindow();
    host.welcome = welcome.get();
    bitmap_check = korvex::NewQtBitmapCheck();
    host.bitmap_check = bitmap_check.get();
  }
  const int status =
      korvex::RunTapstone(korvex::WholeCommandLine(argc, argv), host);
  std::fflush(nullptr);
  // Listener and action threads are never joined; end without running the
  // destructors that they may still use.
  std::_Exit(status);
}
