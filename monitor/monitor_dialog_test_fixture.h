// The fixture of MonitorDialog's tests: drives of an in-memory backend,
// their button interfaces in memory, a clock that moves only when the test
// moves it, an event loop whose handlers and timers run when the test says,
// and recording stand-ins for the programs it starts and the messages it
// shows. The settings store is a real one in a machine root of the test's
// own.
#ifndef KORVEX_MONITOR_MONITOR_DIALOG_TEST_FIXTURE_H_
#define KORVEX_MONITOR_MONITOR_DIALOG_TEST_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/testing/fake_button_interfaces.h"
#include "devices/testing/fake_drive_backend.h"
#include "monitor/monitor_dialog.h"
#include "panelio/panel_library.h"
#include "platform/posix/posix_file_system.h"
#include "platform/posix/sqlite_settings_store.h"
#include "platform/testing/fake_sessions.h"
#include "platform/testing/fake_window_messages.h"
#include "platform/testing/machine_root_test.h"
#include "platform/testing/manual_clock.h"
#include "platform/testing/manual_event_loop.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/recording_processes.h"
#include "platform/window_messages.h"

namespace korvex::monitor_test {

using std::chrono::milliseconds;
using testing::RecordedStart;

inline constexpr wchar_t kManager[] =
    L"C:\\Korvex\\ManagerApp\\korutilities.exe";
inline constexpr wchar_t kVersionKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
inline constexpr wchar_t kRunKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The waits of the monitor, as long as it makes them.
inline constexpr milliseconds kPollInterval(1500);
inline constexpr milliseconds kAfterPollStop(1000);
inline constexpr milliseconds kReserveRetry(500);
inline constexpr milliseconds kAfterUnlock(10000);

// How long a test waits in real time for a thread to reach a point.
inline constexpr milliseconds kGiveUp(10000);

// How a drive's button reaches the monitor.
enum class ButtonKind { k1394, kHid, kPolled };

inline std::string KindName(const ::testing::TestParamInfo<ButtonKind>& info) {
  switch (info.param) {
    case ButtonKind::k1394:
      return "FrontPanel1394";
    case ButtonKind::kHid:
      return "Hid";
    case ButtonKind::kPolled:
      return "Polled";
  }
  return "";
}

inline RecordedStart Manager(const std::wstring& parameters) {
  return {true, kManager, parameters};
}

class MonitorDialogTest : public testing::MachineRootTest {
 protected:
  void SetUp() override {
    MachineRootTest::SetUp();
    std::filesystem::create_directories(root_ / "drive_c");
    const std::filesystem::path store = root_ / "registry.db";
    settings_ = posix::OpenSqliteSettingsStore(store);
    SetText(kTapstoneKey, L"InstallPath", L"C:\\Korvex\\");
    files_ = posix::NewPosixFileSystem(&backend_);
    library_ = std::make_unique<PanelLibrary>(files_.get(), &backend_, [store] {
      return posix::OpenSqliteSettingsStore(store);
    });
    // Every entry, so that a failing case shows what the monitor did.
    library_->SetLogFile(kKvxLogMaskDebug, L"c:\\kvxtapstone.log");
    host_.settings = settings_.get();
    host_.devices = &backend_.ButtonInterfaces();
    host_.processes = &processes_;
    host_.message_box = &message_box_;
    host_.windows = &windows_;
    host_.loop = &loop_;
    host_.library = library_.get();
    host_.clock = &clock_;
    host_.sessions = &sessions_;
    host_.files = files_.get();
    dialog_ = std::make_unique<MonitorDialog>(
        host_, strings_, RegisterMessageName(L"PX API Message"));
  }

  void TearDown() override {
    // What the monitor does when it ends, then every sleep ends at once,
    // so that no thread still runs when the doubles go.
    dialog_->StopListening();
    clock_.RunFree();
    EXPECT_TRUE(dialog_->WaitForThreads(kGiveUp));
    dialog_.reset();
    library_.reset();
    settings_.reset();
    MachineRootTest::TearDown();
  }

  void SetText(std::wstring_view key, std::wstring_view name,
               std::wstring_view text) {
    ASSERT_EQ(settings_->CreateKey(RegistryHive::kLocalMachine, key, nullptr),
              kErrorSuccess);
    ASSERT_EQ(
        settings_->WriteString(RegistryHive::kLocalMachine, key, name, text),
        kErrorSuccess);
  }

  // Attaches a drive whose button comes the way `kind` says; returns the
  // path of its button interface (empty for a polled drive).
  std::wstring Attach(ButtonKind kind, FakeDrive drive) {
    const std::wstring serial = drive.serial;
    drive.poll_button = kind == ButtonKind::kPolled;
    backend_.Attach(std::move(drive));
    switch (kind) {
      case ButtonKind::k1394:
        return interfaces_.AddFrontPanel(serial);
      case ButtonKind::kHid:
        return interfaces_.AddHid(serial, L"Korvex", serial);
      case ButtonKind::kPolled:
        break;
    }
    return L"";
  }

  // One press of the button, once the monitor listens for it.
  void Press(ButtonKind kind, const std::wstring& serial,
             const std::wstring& path) {
    switch (kind) {
      case ButtonKind::k1394:
        // A press before the listener's flush would be dropped.
        ASSERT_TRUE(interfaces_.WaitForPendingRead(path));
        interfaces_.SendPanelInput(path, kPanelInputButton);
        break;
      case ButtonKind::kHid:
        ASSERT_TRUE(interfaces_.WaitForPendingRead(path));
        interfaces_.SendHidReport(path, {0x01, kHidButtonPressed});
        break;
      case ButtonKind::kPolled:
        // Taken by the poll that follows the poll thread's sleep.
        ASSERT_TRUE(clock_.WaitForSleepOf({kPollInterval}));
        backend_.Press(serial);
        clock_.Advance(kPollInterval);
        break;
    }
  }

  size_t Slots1394() { return dialog_->CountSlotsInUse(0, k1394Slots); }
  size_t SlotsHid() {
    return dialog_->CountSlotsInUse(kFirstHidSlot, kHidSlots);
  }

  FakeButtonInterfaces interfaces_;
  FakeDriveBackend backend_{&interfaces_};
  testing::ManualClock clock_;
  testing::ManualEventLoop loop_;
  testing::RecordingProcesses processes_;
  testing::RecordingMessageBox message_box_;
  testing::FakeWindowMessages windows_;
  // A session manager runs, and this process belongs to no session: the
  // monitor acts as the console's.
  testing::FakeSessions sessions_;
  MonitorStrings strings_;
  std::unique_ptr<SettingsStore> settings_;
  std::unique_ptr<FileSystem> files_;
  std::unique_ptr<PanelLibrary> library_;
  MonitorHost host_;
  std::unique_ptr<MonitorDialog> dialog_;
};

}  // namespace korvex::monitor_test

#endif  // KORVEX_MONITOR_MONITOR_DIALOG_TEST_FIXTURE_H_
