// MonitorDialog: the action launcher, which turns one button press into
// the action the user chose for the drive.
#include <chrono>

#include "monitor/monitor_dialog.h"
#include "platform/special_folders.h"
#include "platform/system_error_text.h"
#include "platform/text.h"
#include "shared/dev_info_fields.h"

namespace korvex {
namespace {

// Only these two stored action texts select the built-in backup and sync; any other stored text is
// run as the user's own program, document or command line.
constexpr std::wstring_view kBackupAction = L"KORVEX TAPSTONE BACKUP";
constexpr std::wstring_view kSyncAction = L"KORVEX TAPSTONE SYNC";
// The Run key whose PelleronExpress value, present or absent, chooses between the manager's own
// backup and the Pelleron one.
constexpr wchar_t kRunKey[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kKorvexKey[] = L"SOFTWARE\\Korvex";
constexpr std::wstring_view kRelay = L"ManagerApp\\btnrelay.exe";
constexpr std::wstring_view kPelleronWindow = L"PX API Window";
// How long RunAppThread waits after handing a locked drive to the manager for unlocking, before it
// launches the backup or sync.
constexpr auto kAfterUnlock = std::chrono::milliseconds(10000);

}  // namespace

// Reads InstallPath from the local machine; a failed read gives an empty text. With `log`, the
// size is logged as UTF-16 bytes with the terminator, so a 10-character path logs 22. The text is
// trimmed only after logging.
std::wstring MonitorDialog::ReadInstallPath(bool log) {
  std::wstring path;
  if (host_.settings->ReadString(RegistryHive::kLocalMachine, kTapstoneKey,
                                 L"InstallPath", &path) != kErrorSuccess) {
    path.clear();
  }
  if (log) {
    log_.Log(kKvxLogInfo, L"Read InstallPath Size %d bytes",
             (path.size() + 1) * 2);
    log_.Log(kKvxLogInfo, L"Read InstallPath -->%s<--", path);
  }
  return TrimBlanks(path);
}

// Opens a program with the shell; on failure tells the user the system's
// reason and how to set up the button. True when it started.
bool MonitorDialog::ShellOpenReported(const std::wstring& program,
                                      const std::wstring& parameters,
                                      std::wstring_view failure_log) {
  const Win32Error error = host_.processes->ShellOpen(program, parameters, L"");
  if (error == kErrorSuccess) return true;
  const std::wstring reason = SystemErrorText(error);
  ShowText(reason);
  log_.Log(kKvxLogError, L"%s%s", failure_log, reason);
  ShowMessage(kStrUseHandlewise);
  return false;
}

// Runs on its own thread for one button press. `input` is a serial number, or
// kForceOwnBackupPrefix followed by one when the poll thread chose the manager's own backup. The
// stored action then selects a user command, a backup or a sync.
void MonitorDialog::RunAppThread(std::wstring input) {
  log_.Log(kKvxLogInfo, L"Start Run App Thread");
  const std::wstring install_path = ReadInstallPath(false);
  const std::wstring manager = install_path + std::wstring(kManagerAppPath);

  // Only the value's presence tells that the Pelleron backup is installed,
  // whatever its type.
  uint32_t size = 0;
  // own_backup starts true when the query fails, that is when the value is absent.
  bool own_backup =
      host_.settings->QueryValue(RegistryHive::kLocalMachine, kRunKey,
                                 L"PelleronExpress", nullptr, nullptr,
                                 &size) != kErrorSuccess;
  std::wstring serial = input;
  // The prefix forces own backup whatever the Run key says. The serial is what follows the
  // prefix's length: the prefix then K42 gives K42, and the prefix alone gives an empty serial.
  if (input.find(kForceOwnBackupPrefix) != std::wstring::npos) {
    own_backup = true;
    serial = input.size() > kForceOwnBackupPrefix.size()
                 ? input.substr(kForceOwnBackupPrefix.size())
                 : std::wstring();
    log_.Log(kKvxLogInfo, L"backup Now is true (run kor back) %s", serial);
  } else {
    log_.Log(kKvxLogInfo, L"backup Now is false (run quenby) %s", serial);
  }

  // The action is read into kActionTextChars zeros and cut at its first zero. When the library
  // reports failure (nonzero), the backup action is assumed.
  std::wstring action(kActionTextChars, L'\0');
  if (host_.library->ReadAction(serial, action) != 0) {
    action = kBackupAction;
  } else {
    action.resize(action.find(L'\0') == std::wstring::npos
                      ? action.size()
                      : action.find(L'\0'));
  }
  action = TrimBlanks(action);

  if (action != kBackupAction && action != kSyncAction) {
    // A program, a document or a command line of the user's.
    if (host_.processes->ShellOpen(action, L"", L"") == kErrorSuccess) {
      log_.Log(kKvxLogInfo, L"Ending Run App Thread");
      return;
    }
    // Opening the whole text failed, so it is split into program and parameters. A leading quote
    // splits at the closing quote, which stays with the program: "C:\A B\x.exe" -v gives the
    // quoted path and -v. Otherwise it splits at the first space after the first character:
    // notepad a.txt gives notepad and a.txt.
    size_t split = std::wstring::npos;
    if (!action.empty() && action[0] == L'"') {
      log_.Log(kKvxLogInfo, L"First Char was a Quote ...spliting");
      split = action.find(L'"', 1);
    } else {
      log_.Log(kKvxLogInfo, L"Splitting at first space ...spliting");
      split = action.find(L' ', 1);
    }
    // Without a split point the whole text is the parameters.
    const std::wstring command = split == std::wstring::npos
                                     ? L""
                                     : TrimBlanks(action.substr(0, split + 1));
    const std::wstring arguments = TrimBlanks(
        split == std::wstring::npos ? action : action.substr(split + 1));
    log_.Log(kKvxLogInfo, L"sRunCmd -->%s<--", command);
    log_.Log(kKvxLogInfo, L"sRunArg -->%s<--", arguments);
    log_.Log(kKvxLogInfo, L"%s %s", command, arguments);
    // Only this second attempt's failure is shown to the user; the first attempt fails silently.
    ShellOpenReported(command, arguments, L"Failed to launch as Cmd and Arg: ");
    log_.Log(kKvxLogInfo, L"Ending Run App Thread");
    return;
  }

  // A locked drive is unlocked by the manager application first.
  KVX_DEV_INFO_STRUCT record;
  // Only a drive found by the scan, locked and not blocked from unlocking, gets the unlock. The
  // wait follows even when launching the unlock failed.
  const bool found = scanned_.Find(serial, &record);
  if (found && record.lockedFlag != 0 && record.unlockBlockedFlag == 0) {
    const std::wstring parameters = L"-unlock " + serial;
    log_.Log(kKvxLogInfo, L"%s %s", manager, parameters);
    ShellOpenReported(manager, parameters,
                      L"Failed to launch <KorUtils -unlock> as Cmd and Arg: ");
    host_.clock->SleepFor(kAfterUnlock);
  }

  // Backup goes, in order of precedence, to the manager's -backupNow, to the system backup when
  // DefaultBackup says so, or else to the Pelleron backup by drive letter.
  if (action == kBackupAction) {
    if (own_backup) {
      const std::wstring parameters = L"-backupNow " + serial;
      log_.Log(kKvxLogInfo, L"%s %s", manager, parameters);
      ShellOpenReported(manager, parameters,
                        L"Failed to launch <KorUtils -backupNow> as Cmd and "
                        L"Arg: ");
    } else if (IsVistaBackupDefault()) {
      if (!LaunchVistaBackup()) ShowMessage(kStrVistaBackupFailed);
    } else {
      const WindowHandle window = host_.windows->FindWindow(kPelleronWindow);
      log_.Log(kKvxLogInfo, L"Posting Message to Quenby for Drive SN: %s",
               serial);
      // The record as it is now: the drive may have been rescanned since.
      KVX_DEV_INFO_STRUCT current;
      const bool have = scanned_.Find(serial, &current);
      const wchar_t letter = have ? VolumeLetterOf(current, 0) : 0;
      const std::wstring entry = have ? VolumeEntryOf(current, 0) : L"";
      // The Pelleron backup needs a letter: the first volume entry must read like E: and the
      // letter must not be '9'. A drive no longer in the scan ends here too.
      if (!have || entry.size() < 2 || entry[1] != L':' || letter == L'9') {
        log_.Log(kKvxLogInfo, L"No drive letter found for %s", serial);
        ShowMessage(kStrDriveNotMounted);
      } else if (IsVistaOrLater()) {
        LaunchRelay(letter);
      } else if (window != 0 && registered_message_ != 0) {
        log_.Log(kKvxLogInfo, L"Posting Message to Quenby with Letter %c",
                 letter);
        const Win32Error error = host_.windows->PostMessage(
            window, registered_message_, 1, static_cast<int64_t>(letter));
        if (error == kErrorSuccess) {
          log_.Log(kKvxLogInfo, L"Message Sent to Quenby!!");
        } else {
          log_.Log(kKvxLogError, L"%s", SystemErrorText(error));
        }
      } else {
        log_.Log(kKvxLogError,
                 L"Failed to send Message to Quenby: with drive letter <%c>",
                 letter);
        if (window == 0) {
          log_.Log(kKvxLogError, L"\tFailed to FindWindow PX API Window");
        }
        if (registered_message_ == 0) {
          log_.Log(kKvxLogError,
                   L"\tFailed to Register Window Message PX API Message");
        }
        ShowMessage(kStrBackupNotRunning);
      }
    }
  } else {
    // Any action reaching here is the sync action.
    const std::wstring parameters = L"-syncnow " + serial;
    log_.Log(kKvxLogInfo, L"%s %s", manager, parameters);
    ShellOpenReported(manager, parameters,
                      L"Failed to launch <KorUtils -syncnow> as Cmd and Arg: ");
  }
  log_.Log(kKvxLogInfo, L"Ending Run App Thread");
}

bool MonitorDialog::LaunchRelay(wchar_t letter) {
  // Reads the install path with logging and passes the letter as " /backup:E" for letter E. The
  // caller gets true in every case.
  const std::wstring relay = ReadInstallPath(true) + std::wstring(kRelay);
  host_.processes->ShellOpen(relay, std::wstring(L" /backup:") + letter, L"");
  return true;
}

// True only when DefaultBackup under the Korvex key reads exactly VISTA BACKUP; a missing value
// gives false.
bool MonitorDialog::IsVistaBackupDefault() {
  std::wstring text;
  if (host_.settings->ReadString(RegistryHive::kLocalMachine, kKorvexKey,
                                 L"DefaultBackup", &text) != kErrorSuccess) {
    return false;
  }
  return text == L"VISTA BACKUP";
}

// Starts sdclt.exe from the system directory. The process object is released on return, so only
// whether the start succeeded is reported.
bool MonitorDialog::LaunchVistaBackup() {
  std::unique_ptr<Process> process;
  return host_.processes->Start({.program = SystemDirectory() + L"\\sdclt.exe"},
                                &process) == kErrorSuccess;
}

// Major version 6 or higher counts as Vista or later.
bool MonitorDialog::IsVistaOrLater() { return version_.major >= 6; }

}  // namespace korvex
