/*
 * Writes the backup journal and the per-key result logs as UTF-16LE text under the data folder's
 * "log" folder, and keeps the registry's in-progress flag. StartRun raises the flag and heads the
 * journal. BeginKey opens a result log and queues its key. LogResult, LogNote and LogCancel append
 * lines to the log of a key taken from the destination or the drive. FinishRun closes the open
 * log, lowers the flag and appends a completion trailer to each queued key's log. Every file goes
 * through OpenLogFile, and current_file_ with current_key_ is the one log that stays open between
 * calls.
 */
#include "backup_service/backup_log.h"

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "backup_service/settings_text_file.h"
#include "platform/text.h"

namespace korvex {
namespace {

constexpr std::wstring_view kLogFolder = L"log";
constexpr std::wstring_view kJournalName = L"log\\korback.log";
constexpr std::wstring_view kResultLogPrefix = L"log\\korback_";
constexpr std::wstring_view kResultLogSuffix = L".log";
constexpr std::wstring_view kLineEnd = L"\r\n";
constexpr std::wstring_view kCompletedText = L"\r\nBackup completed ";
// Encoded as UTF-16LE this is the two-byte mark written at the start of an empty log.
constexpr wchar_t kByteOrderMark = 0xFEFF;

constexpr std::array<std::wstring_view, 7> kWeekdays = {
    L"Sunday",   L"Monday", L"Tuesday", L"Wednesday",
    L"Thursday", L"Friday", L"Saturday"};
constexpr std::array<std::wstring_view, 12> kMonths = {
    L"January",   L"February", L"March",    L"April",
    L"May",       L"June",     L"July",     L"August",
    L"September", L"October",  L"November", L"December"};

// Pads to at least two digits: 8 gives "08", 23 stays "23" and 2007 stays "2007".
std::wstring TwoDigits(int value) {
  std::wstring text = std::to_wstring(value);
  if (text.size() < 2) text.insert(0, 2 - text.size(), L'0');
  return text;
}

template <size_t N>
std::wstring_view NameAt(const std::array<std::wstring_view, N>& names,
                         int index) {
  // An index outside the table gives an empty name instead of reading past the array, so a weekday
  // of 7 or a month of 0 leaves a blank in the date line.
  if (index < 0 || static_cast<size_t>(index) >= N) return L"";
  return names[static_cast<size_t>(index)];
}

// A key becomes part of a file name: separators of either kind go, so that
// the name stays inside the log folder.
std::wstring KeyText(std::wstring_view key) {
  std::wstring text;
  text.reserve(key.size());
  for (wchar_t c : key) {
    // Other characters, dots included, are kept: "a/../../x" becomes "a....x".
    if (c != L'\\' && c != L'/') text.push_back(c);
  }
  return text;
}

std::wstring ResultLogName(std::wstring_view key) {
  std::wstring name(kResultLogPrefix);
  name += key;
  name += kResultLogSuffix;
  return name;
}

// One write of the whole text; a failure only loses the text.
void WriteText(File* file, std::wstring_view text) {
  // A null file, from an OpenLogFile that failed, drops the text.
  if (file == nullptr) return;
  const std::string bytes = EncodeUtf16Le(text);
  size_t written = 0;
  file->Write(bytes.data(), bytes.size(), &written);
}

}  // namespace

const std::wstring_view kLogSeparator =
    L"\r\n*******************************************\r\n";

std::wstring FormatLogDate(const LocalTime& time) {
  // The weekday counts from 0 for Sunday and the month from 1, hence the -1 below: kStart's
  // weekday 1 and month 1 give "Monday" and "January".
  std::wstring text(NameAt(kWeekdays, time.weekday));
  text += L", ";
  text += NameAt(kMonths, time.month - 1);
  text += L' ';
  text += TwoDigits(time.day);
  text += L", ";
  text += std::to_wstring(time.year);
  text += L", at ";
  text += TwoDigits(time.hour);
  text += L':';
  text += TwoDigits(time.minute);
  return text;
}

std::wstring LogKeyOfDestination(std::wstring_view destination) {
  // Only a UNC path qualifies; "E:\Korvex backup" fails here and gives the empty key, the run's
  // own log.
  if (destination.size() < 3 || destination[0] != L'\\' ||
      destination[1] != L'\\') {
    return L"";
  }
  // The backslash after the server name; one right after the leading two
  // means there is no server name.
  const size_t after_server = destination.find(L'\\', 2);
  if (after_server == std::wstring_view::npos || after_server == 2) {
    return L"";
  }
  // Example: in "\\server\share\x" the server ends at the backslash at index 8, so the share runs
  // from 9 to the next backslash at 14, giving "share"; "\\server\" leaves nothing after 9 and
  // gives an empty key.
  const size_t share_start = after_server + 1;
  const size_t share_end = destination.find(L'\\', share_start);
  return KeyText(
      destination.substr(share_start, share_end == std::wstring_view::npos
                                          ? std::wstring_view::npos
                                          : share_end - share_start));
}

BackupLog::BackupLog(FileSystem& file_system, SettingsStore& settings,
                     LocalClock& clock, std::wstring data_folder)
    : file_system_(file_system),
      settings_(settings),
      clock_(clock),
      data_folder_(std::move(data_folder)) {
  // A final backslash lets every later path be built by plain concatenation of the data folder and
  // "log\..."; an empty folder stays empty, so OpenLogFile refuses every file.
  if (!data_folder_.empty() && data_folder_.back() != L'\\' &&
      data_folder_.back() != L'/') {
    data_folder_.push_back(L'\\');
  }
}

BackupLog::~BackupLog() = default;

void BackupLog::Reset() {
  completion_list_.clear();
  if (current_file_ == nullptr) current_key_.clear();
}

bool BackupLog::StartRun() {
  // The flag goes up before any file work, so it is raised even when no log can be written.
  SetInProgress(1);
  if (!data_folder_.empty()) {
    // This creates only "log" inside the data folder; whether it worked is judged later by
    // LogFolderIsSafe on each open.
    file_system_.CreateDirectory(data_folder_ + std::wstring(kLogFolder));
  }
  std::unique_ptr<File> journal = OpenLogFile(kJournalName);
  const bool opened = journal != nullptr;
  WriteText(journal.get(), Header());
  // The journal is closed at once; LogJournalLine reopens it for each line.
  journal.reset();
  // Reset runs after the header, so a clean-pass result log that is still open keeps its key, and
  // a following BeginKey("") finds it open and writes no second header.
  Reset();
  return opened;
}

void BackupLog::LogJournalLine(std::wstring_view line) {
  std::unique_ptr<File> journal = OpenLogFile(kJournalName);
  WriteText(journal.get(), std::wstring(line) + std::wstring(kLineEnd));
}

void BackupLog::BeginKey(std::wstring_view key) {
  std::wstring text = KeyText(key);
  // The key is queued even if its log cannot be opened; FinishRun then tries that file once more
  // for the trailer.
  completion_list_.push_back(text);
  OpenKeyLog(text);
}

bool BackupLog::OpenKeyLog(std::wstring_view key) {
  // Cleaning again makes the comparison with current_key_ use the same text that BeginKey queued.
  const std::wstring text = KeyText(key);
  // Reopening the same key would write a second header, so an open log for that key is kept as it
  // is.
  if (current_file_ != nullptr && text == current_key_) return true;
  // The old file is closed before the new one opens; if the open fails, no log stays open, but
  // current_key_ keeps the old key until Reset clears it.
  current_file_.reset();
  current_file_ = OpenLogFile(ResultLogName(text));
  if (current_file_ == nullptr) return false;
  WriteText(current_file_.get(), Header());
  current_key_ = text;
  return true;
}

bool BackupLog::LogResult(std::wstring_view path, ResultCode code,
                          std::wstring_view destination) {
  // The completion list is left alone here: a line for another key must
  // not take the completion trailer away from the run's own result log.
  if (OpenKeyLog(LogKeyOfDestination(destination))) {
    // Example: "C:\Data\a.txt" with kCopyFailed gives "C:\Data\a.txt\t\tInternal Error 2\r\n".
    std::wstring line(path);
    line += L"\t\t";
    line += ResultMessage(code);
    line += kLineEnd;
    WriteText(current_file_.get(), line);
  }
  return true;
}

bool BackupLog::LogNote(std::wstring_view path, std::wstring_view text,
                        std::wstring_view destination) {
  if (OpenKeyLog(LogKeyOfDestination(destination))) {
    std::wstring line(path);
    line += L"\t\t";
    line += text;
    line += kLineEnd;
    WriteText(current_file_.get(), line);
  }
  return true;
}

void BackupLog::LogCancel(std::wstring_view drive) {
  if (drive.empty()) return;
  // The drive letter is not put on the completion list, so its log gets no trailer at FinishRun.
  if (!OpenKeyLog(drive)) return;
  std::wstring line(L"\t\t");
  line += ResultMessage(ResultCode::kCanceled);
  line += kLineEnd;
  WriteText(current_file_.get(), line);
}

bool BackupLog::RunInProgress() {
  uint32_t value = 0;
  return settings_.ReadDword(RegistryHive::kLocalMachine, kBackupInProgressKey,
                             kBackupInProgressValue, &value) == kErrorSuccess &&
         value != 0;
}

bool BackupLog::FinishRun() {
  // The open log is closed first, so each trailer goes through a fresh handle and the run ends
  // with no result log open.
  current_file_.reset();
  SetInProgress(0);
  for (const std::wstring& key : completion_list_) {
    std::unique_ptr<File> file = OpenLogFile(ResultLogName(key));
    // A log that cannot be opened just misses its trailer; the other keys still get theirs.
    if (file == nullptr) continue;
    WriteText(file.get(), std::wstring(kCompletedText) + DateLine());
  }
  Reset();
  return true;
}

std::unique_ptr<File> BackupLog::OpenLogFile(std::wstring_view name) {
  // Both checks run before every open, so a folder removed or replaced by a link after StartRun is
  // caught at the next line.
  if (data_folder_.empty() || !LogFolderIsSafe()) return nullptr;
  OpenOptions options;
  options.access = kGenericWrite;
  options.disposition = CreateDisposition::kOpenAlways;
  // The symlink tests expect a link at a log's own path to be refused at this open; the folder
  // check alone does not cover that case.
  options.safe = true;
  options.permissions = kSettingsFilePermissions;
  std::unique_ptr<File> file;
  if (file_system_.OpenFile(data_folder_ + std::wstring(name), options,
                            &file) != kErrorSuccess ||
      file == nullptr) {
    return nullptr;
  }
  int64_t position = 0;
  // Seeking to the end makes each write an append, and the end position tells whether the file is
  // new.
  if (file->Seek(0, SeekOrigin::kEnd, &position) != kErrorSuccess) {
    return nullptr;
  }
  // Only an empty file gets the mark, so runs that append to an existing log do not repeat it.
  if (position == 0) {
    const std::string mark = EncodeUtf16Le(std::wstring(1, kByteOrderMark));
    size_t written = 0;
    if (file->Write(mark.data(), mark.size(), &written) != kErrorSuccess ||
        written != mark.size()) {
      // A file whose mark could not be written is dropped, so no text goes into a log that lacks
      // its mark.
      return nullptr;
    }
  }
  return file;
}

bool BackupLog::LogFolderIsSafe() {
  FindData info;
  if (file_system_.GetFileInfo(data_folder_ + std::wstring(kLogFolder),
                               &info) != kErrorSuccess) {
    return false;
  }
  // A missing folder fails GetFileInfo; a reparse point in place of the folder, such as a link, is
  // refused whatever it points to.
  return (info.attributes & kFileAttributeDirectory) != 0 &&
         (info.attributes & kFileAttributeReparsePoint) == 0;
}

void BackupLog::SetInProgress(uint32_t value) {
  // The key is created first so that the flag can be written on a machine where it never existed;
  // if creation fails, the flag is left as it was.
  if (settings_.CreateKey(RegistryHive::kLocalMachine, kBackupInProgressKey,
                          nullptr) != kErrorSuccess) {
    return;
  }
  settings_.WriteDword(RegistryHive::kLocalMachine, kBackupInProgressKey,
                       kBackupInProgressValue, value);
}

std::wstring BackupLog::Header() {
  // Each call reads the clock once, so the header carries the time of its own call.
  return std::wstring(kLogSeparator) + DateLine();
}

std::wstring BackupLog::DateLine() {
  return FormatLogDate(clock_.Now()) + std::wstring(kLineEnd);
}

}  // namespace korvex
