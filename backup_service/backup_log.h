// The backup's log files and its "backup in progress" flag.
//
// Two kinds of files live in the folder "log" of the service data folder,
// both UTF-16LE text that grows without limit:
// - "log\korback.log", the run journal: a header (separator and date line)
//   at the start of every run;
// - "log\korback_<key>.log", a result log: a header when it is opened in a
//   run, one line per reported problem ("<path>\t\t<message>\r\n") and, at
//   the end of the run, "\r\nBackup completed " and the date line. A run's
//   key is empty ("log\korback_.log"); a destination on a network share
//   logs under the share's name; a cancel goes to the log of the drive
//   letter ("log\korback_E.log").
// A file that is empty when opened first gets the byte-order mark FF FE.
// Each piece of text is one write through the file handle, so a line is in
// the file when the call returns. The files sit in a folder that members of
// the group korvex can write: a symbolic link at a log's path, or in place
// of the folder "log", is refused and never followed.
//
// HKEY_LOCAL_MACHINE "SOFTWARE\Korvex\Fenwick QuickStart" value
// "backupInProgress" (REG_DWORD) is 1 from StartRun to FinishRun, else 0.
//
// Logging never stops a backup: a file that cannot be opened or written
// loses its lines silently. One thread uses the object.
#ifndef KORVEX_BACKUP_SERVICE_BACKUP_LOG_H_
#define KORVEX_BACKUP_SERVICE_BACKUP_LOG_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "backup_service/local_clock.h"
#include "backup_service/result_code.h"
#include "platform/file_system.h"
#include "platform/settings_store.h"

namespace korvex {

inline constexpr std::wstring_view kBackupInProgressKey =
    L"SOFTWARE\\Korvex\\Fenwick QuickStart\\";
inline constexpr std::wstring_view kBackupInProgressValue = L"backupInProgress";

// "\r\n", 43 asterisks, "\r\n".
extern const std::wstring_view kLogSeparator;

// The date line without its line end, in English whatever the host's
// locale: "Monday, January 08, 2007, at 09:05".
std::wstring FormatLogDate(const LocalTime& time);

// The key of a destination's result log: the share name of a UNC path
// ("\\server\share\..." gives "share"), else empty. A '/' in the name is
// dropped, so that the key can never leave the log folder.
std::wstring LogKeyOfDestination(std::wstring_view destination);

class BackupLog {
 public:
  // `data_folder` is the service data folder in Windows form
  // ("C:\ProgramData\Korvex\ZUV", with or without a final backslash). An
  // empty folder (the data folder could not be found) writes nothing. The
  // three interfaces must outlive the log.
  BackupLog(FileSystem& file_system, SettingsStore& settings, LocalClock& clock,
            std::wstring data_folder);
  virtual ~BackupLog();

  BackupLog(const BackupLog&) = delete;
  BackupLog& operator=(const BackupLog&) = delete;

  // Empties the completion list. The key is forgotten unless its result log
  // is still open (a clean pass leaves it open until the next FinishRun):
  // the key always names the open file, so lines never land in another
  // key's log.
  virtual void Reset();

  // Start of a run: raises "backupInProgress", creates the folder "log",
  // writes a header into the journal and resets. False when the journal
  // cannot be opened (the run goes on regardless).
  virtual bool StartRun();

  // Starts the run's result log for `key` (backslashes removed) and puts
  // the key on the completion list.
  virtual void BeginKey(std::wstring_view key);

  // Makes the result log of `key` the open one, with a header when it is
  // opened; true at once when it is already open. False when it cannot be
  // opened (the key then stays what it was).
  virtual bool OpenKeyLog(std::wstring_view key);

  // One result line, "<path>\t\t<message>\r\n", into the result log of the
  // destination's key. Always true.
  virtual bool LogResult(std::wstring_view path, ResultCode code,
                         std::wstring_view destination);
  // A line of the same form with a text of its own in place of the
  // result's message: why the clean pass left something alone.
  virtual bool LogNote(std::wstring_view path, std::wstring_view text,
                       std::wstring_view destination);

  // The cancel line "\t\tBackup canceled\r\n" in the log of the drive
  // letter (backslashes removed); nothing for an empty drive.
  virtual void LogCancel(std::wstring_view drive);

  // One line of text (a line end is added) at the end of the run journal.
  virtual void LogJournalLine(std::wstring_view line);

  // Whether "backupInProgress" says that a run is under way.
  bool RunInProgress();

  // End of a run: closes the open result log, lowers "backupInProgress",
  // writes the completion trailer into the log of every key on the
  // completion list, in order, and resets. Always true.
  virtual bool FinishRun();

  // The keys that get a completion trailer at FinishRun, in order.
  const std::vector<std::wstring>& completion_list() const {
    return completion_list_;
  }
  // The key of the open result log (or of the last one, see Reset).
  const std::wstring& current_key() const { return current_key_; }
  bool has_open_key_log() const { return current_file_ != nullptr; }

 private:
  // Opens "<data folder>\<name>" for appending, with the byte-order mark on
  // an empty file; null when it cannot.
  std::unique_ptr<File> OpenLogFile(std::wstring_view name);
  // Whether the folder "log" is a real folder, not a link to elsewhere.
  bool LogFolderIsSafe();
  void SetInProgress(uint32_t value);
  std::wstring Header();
  std::wstring DateLine();

  FileSystem& file_system_;
  SettingsStore& settings_;
  LocalClock& clock_;
  std::wstring data_folder_;  // ends with a backslash, or empty

  std::vector<std::wstring> completion_list_;
  std::wstring current_key_;
  std::unique_ptr<File> current_file_;
};

}  // namespace korvex

#endif  // KORVEX_BACKUP_SERVICE_BACKUP_LOG_H_
