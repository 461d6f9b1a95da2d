// What a running (or the last) sync program is doing, as it keeps it in
// $KORVEX_ROOT/run/KorSync.status for korsyncctl: UTF-8 lines of KEY=VALUE,
// replaced whole. A key that stands for a list (entry, skipped, error,
// ignored) comes once per item, in order. Keys that a reader does not know
// are passed over, so the file may grow.
//
//   pid=4242                     the program's process
//   started=1718000000           seconds since 1970, UTC
//   updated=1718000042
//   state=copying                setup, planning, copying, asking, idle,
//                                stopping, ended
//   reason=one pass done         why it ended (state=ended only)
//   drive=E                      "ActiveDrive" as used; identity likewise
//   identity=PC-ANN-0042
//   mode=start-up                the pass under way or last run: single,
//   passes=1                     start-up; how many passes ran
//   entry=C:\Data                an entry the run syncs
//   skipped=C:\<TAB>why          an entry it leaves out, and why
//   to_drive.planned=3           per direction (to_drive, to_pc): planned,
//   ...                          done, failed, changed (left alone because
//                                the target changed since planning),
//                                left_out (left out when it came to the
//                                copy)
//   drive_copies_removed=1
//   percent=50                   the pass's progress
//   pass_end=completed           how the last pass ended, once it has
//   failures=2                   errors dropped in this run, in all
//   error=5<TAB>C:\Data\x        the last of them: code and path
//   ignored=C:\Data\a<TAB>why    the last names left alone, and why
//   question.switch= -syncreplace 3   a pending question: its switch,
//   question.folder=E:\KorSync\Data   its folder, since when
//   question.since=1718000040
//
// While watching (after the start-up pass):
//   watched=C:\Data<TAB>120<TAB>partly<TAB>why   an entry, its folders
//                                watched, watching, partly or not, and why
//   pending=3                    paths with a change to apply
//   quiet_needed=2               seconds of quiet still needed to apply
//   renamed=1                    drive copies renamed since watching began
//   applies=4                    applies so far; the last one's copies,
//   last_apply.copied=10         removals and time
//   last_apply.removed=1
//   last_apply.at=1718000100
//   rescan=C:\Data<TAB>why       the last rescans, and why
//
// A control character in a value (a TAB, a line end) is written as U+FFFD,
// so that every value stays on its line.
#ifndef KORVEX_SYNC_RUN_STATUS_H_
#define KORVEX_SYNC_RUN_STATUS_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32_error.h"

namespace korvex {

// The run status file's name under $KORVEX_ROOT/run, and its lock's name.
inline constexpr std::string_view kRunStatusFileName = "KorSync.status";
inline constexpr std::wstring_view kSyncInstanceName = L"KorSync";
// A reader takes at most this much of the file.
inline constexpr size_t kRunStatusMaxBytes = 1 << 20;
// How many of the last errors and ignored names the file keeps.
inline constexpr size_t kRunStatusKeptItems = 10;

enum class RunState {
  kSetup,
  kPlanning,
  kCopying,
  kAsking,
  kIdle,
  kStopping,
  kEnded,
};

std::string_view RunStateName(RunState state);
std::optional<RunState> RunStateOf(std::string_view name);

// What a pass did in one direction.
struct DirectionCounts {
  uint64_t planned = 0;
  uint64_t done = 0;
  uint64_t failed = 0;
  // Left alone: the target changed between planning and its replacement.
  uint64_t changed = 0;
  // Left out when it came to the copy (the source gone or now left out).
  uint64_t left_out = 0;
  bool operator==(const DirectionCounts&) const = default;
};

// A path and why it was left out.
struct LeftOut {
  std::wstring path;
  std::wstring why;
  bool operator==(const LeftOut&) const = default;
};

struct DroppedError {
  std::wstring path;
  Win32Error code = kErrorSuccess;
  bool operator==(const DroppedError&) const = default;
};

struct QuestionStatus {
  std::wstring switch_text;
  std::wstring folder;
  int64_t since = 0;
  bool operator==(const QuestionStatus&) const = default;
};

// One watched entry while watching.
struct WatchedEntryStatus {
  std::wstring folder;
  uint64_t folders = 0;
  // "watching", "partly" or "not".
  std::wstring how;
  std::wstring why;
  bool operator==(const WatchedEntryStatus&) const = default;
};

struct WatchingStatus {
  std::vector<WatchedEntryStatus> watched;
  uint64_t pending = 0;
  uint32_t quiet_needed = 0;
  uint64_t renamed = 0;
  uint64_t applies = 0;
  uint64_t last_copied = 0;
  uint64_t last_removed = 0;
  int64_t last_apply_at = 0;
  std::vector<LeftOut> rescans;
  bool operator==(const WatchingStatus&) const = default;

  void AddRescan(std::wstring_view folder, std::wstring_view why);
};

struct RunStatus {
  uint32_t pid = 0;
  int64_t started = 0;
  int64_t updated = 0;
  RunState state = RunState::kSetup;
  std::wstring reason;
  std::wstring drive;
  std::wstring identity;
  std::wstring mode;
  uint32_t passes = 0;
  std::vector<std::wstring> entries;
  std::vector<LeftOut> skipped;
  DirectionCounts to_drive;
  DirectionCounts to_pc;
  // Drive copies deleted because their PC file is gone or left out.
  uint64_t drive_copies_removed = 0;
  uint32_t percent = 0;
  std::wstring pass_end;
  uint64_t failures = 0;
  std::vector<DroppedError> errors;
  std::vector<LeftOut> ignored;
  std::optional<QuestionStatus> question;
  std::optional<WatchingStatus> watching;

  bool operator==(const RunStatus&) const = default;

  // Keeps the error, and only the last kRunStatusKeptItems of them.
  void AddError(std::wstring_view path, Win32Error code);
  void AddIgnored(std::wstring_view path, std::wstring_view why);
  // Whether the pass failed at something: an operation or a dropped error.
  bool HadFailures() const;
};

std::string FormatRunStatus(const RunStatus& status);
// False when the text has no state line (no status at all).
bool ParseRunStatus(std::string_view text, RunStatus* status);

}  // namespace korvex

#endif  // KORVEX_SYNC_RUN_STATUS_H_
