/*
 * Implements the korsyncctl commands over a KorSyncCtlHost that supplies the file system,
 * settings, instance lock, clocks and run status file. RunKorSyncCtl matches the verb and the
 * exact remaining arguments, then dispatches to Status, Watch, Table or Prompt. Each command
 * starts from ReadRun, which pairs the instance lock's holder pid with the parsed run status file;
 * the status counts as current only when the lock holder wrote it. Status writes the run
 * (WriteRun, WriteRunDetails, WriteWatching), then the registry settings and next start from
 * ReadSyncFacts. Watch polls ReadRun every kWatchInterval, drawing progress until the run is over,
 * then prints a summary.
 */
#include "tools/korsyncctl.h"

#include <algorithm>
#include <optional>

#include "platform/command_line.h"
#include "platform/text.h"
#include "sync/question_wording.h"
#include "sync/run_status.h"
#include "sync/sync_registry.h"
#include "sync/sync_tuning.h"
#include "tools/korsyncctl_facts.h"
#include "tools/korsyncctl_table.h"

namespace korvex {
namespace {

// Bar width in characters: at 50% the bar holds 10 '#' and 10 '.'.
constexpr size_t kBarWidth = 20;

// The run as the run status file and the instance lock show it.
struct RunView {
  bool has_status = false;
  RunStatus status;
  // 0 means no process holds the lock.
  ProcessId holder = 0;

  // KorSync runs; the status is its own once it has written one.
  bool running() const { return holder != 0; }
  bool status_is_current() const {
    // A status file left by an earlier process carries another pid; the run is then reported as
    // starting.
    return has_status && running() && status.pid == holder;
  }
};

RunView ReadRun(const KorSyncCtlHost& host) {
  RunView view;
  // The result of Holder is not checked; holder stays 0 unless the call sets it.
  host.lock.Holder(kSyncInstanceName, &view.holder);
  std::string text;
  if (host.read_run_status(&text) == kErrorSuccess) {
    // A missing or unreadable file, or text that does not parse, leaves has_status false.
    view.has_status = ParseRunStatus(text, &view.status);
  }
  return view;
}

std::string Narrow(std::wstring_view text) { return EncodeUtf8(text); }

// Negative spans clamp to 0 and the value is truncated: 119 gives "119 s", 150 gives "2 min", 7199
// gives "119 min" and 7200 gives "2 h".
std::string Seconds(int64_t seconds) {
  seconds = std::max<int64_t>(seconds, 0);
  if (seconds < 120) return std::to_string(seconds) + " s";
  if (seconds < 7200) return std::to_string(seconds / 60) + " min";
  return std::to_string(seconds / 3600) + " h";
}

std::string Number(const std::optional<uint32_t>& number) {
  return number ? std::to_string(*number) : "(none)";
}

std::string Text(const std::optional<std::wstring>& text) {
  return text ? "\"" + Narrow(*text) + "\"" : "(none)";
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// Numbers are right-aligned in widths 8, 6, 8, 12 and 10, which match the header line in
// WriteRunDetails; a number longer than its width is not cut, and it pushes later cells right.
std::string CountsRow(const char* name, const DirectionCounts& counts) {
  auto cell = [](uint64_t n, size_t width) {
    std::string text = std::to_string(n);
    return std::string(width > text.size() ? width - text.size() : 0, ' ') +
           text;
  };
  return "    " + Padded(name, 14) + cell(counts.planned, 8) +
         cell(counts.done, 6) + cell(counts.failed, 8) +
         cell(counts.changed, 12) + cell(counts.left_out, 10) + "\n";
}

// The question in one line: its switch and its folder, and how long it
// has waited (only when `now` is given).
std::string QuestionLine(const QuestionStatus& question,
                         std::optional<int64_t> now) {
  std::string line = "\"" + Narrow(TrimBlanks(question.switch_text)) + "\"";
  if (!question.folder.empty()) {
    line += " about " + Narrow(question.folder);
  }
  if (now) line += ", waiting for " + Seconds(*now - question.since);
  return line;
}

// What live syncing does after the start-up pass.
void WriteWatching(const WatchingStatus& watching, int64_t now,
                   std::ostream& out) {
  out << "  watching for changes:\n";
  for (const WatchedEntryStatus& entry : watching.watched) {
    out << "    " << Narrow(entry.folder) << ": ";
    // how is "not", "partly" or anything else, and anything else counts as fully watched.
    if (entry.how == L"not") {
      out << "not watched";
    } else {
      out << entry.folders << (entry.folders == 1 ? " folder" : " folders")
          << " watched";
      if (entry.how == L"partly") out << ", partly";
    }
    if (!entry.why.empty()) out << " (" << Narrow(entry.why) << ")";
    out << "\n";
  }
  out << "    pending changes: " << watching.pending;
  // The quiet time is shown while changes are pending, or while some quiet is still needed.
  if (watching.pending > 0 || watching.quiet_needed > 0) {
    out << ", applied after " << watching.quiet_needed
        << " more seconds of quiet";
  }
  out << "\n";
  out << "    drive copies renamed: " << watching.renamed << "\n";
  // With no apply yet, the last-apply figures are not shown.
  if (watching.applies == 0) {
    out << "    nothing applied yet\n";
  } else {
    out << "    last apply: " << watching.last_copied << " copied, "
        << watching.last_removed << " removed, "
        << Seconds(now - watching.last_apply_at) << " ago (" << watching.applies
        << " in all)\n";
  }
  for (const LeftOut& rescan : watching.rescans) {
    out << "    rescanned: " << Narrow(rescan.path) << " ("
        << Narrow(rescan.why) << ")\n";
  }
}

void WriteRunDetails(const RunStatus& status, int64_t now, std::ostream& out) {
  // A drive is named only when it is one character other than "0"; anything else prints "no
  // drive".
  out << "  "
      << (status.drive.size() == 1 && status.drive != L"0"
              ? "drive " + Narrow(status.drive) + ":"
              : std::string("no drive"))
      << ", identity \"" << Narrow(status.identity) << "\", started "
      << Seconds(now - status.started) << " ago\n";
  for (const std::wstring& entry : status.entries) {
    out << "  entry: " << Narrow(entry) << "\n";
  }
  for (const LeftOut& entry : status.skipped) {
    out << "  skipped: " << Narrow(entry.path) << " (" << Narrow(entry.why)
        << ")\n";
  }
  // The counts table appears only after at least one pass.
  if (status.passes == 0) {
    out << "  no pass has run\n";
  } else {
    out << "  pass: " << Narrow(status.mode) << ", " << status.percent << "%";
    if (!status.pass_end.empty()) out << ", " << Narrow(status.pass_end);
    out << "\n";
    out << "    " << Padded("", 14)
        << " planned  done  failed  left alone  left out\n";
    out << CountsRow("to the drive", status.to_drive);
    out << CountsRow("to the PC", status.to_pc);
    out << "    drive copies removed: " << status.drive_copies_removed << "\n";
  }
  if (status.failures > 0) {
    out << "  errors: " << status.failures << " in all; the last:\n";
    // failures is the total, but only the errors kept in the status file are listed, which is why
    // the header says "the last".
    for (const DroppedError& error : status.errors) {
      out << "    error " << error.code << " at " << Narrow(error.path) << "\n";
    }
  }
  for (const LeftOut& name : status.ignored) {
    out << "  left alone: " << Narrow(name.path) << " (" << Narrow(name.why)
        << ")\n";
  }
  if (status.question) {
    out << "  question: " << QuestionLine(*status.question, now)
        << " (korsyncctl prompt shows it)\n";
  }
  if (status.watching) WriteWatching(*status.watching, now, out);
}

// The first lines of `status`: whether KorSync runs, and its run.
void WriteRun(const RunView& view, int64_t now, std::ostream& out) {
  if (view.running()) {
    out << "KorSync is running (pid " << view.holder << ")";
    // The lock is held, but the status is missing or written by another pid, so only the pid is
    // known.
    if (!view.status_is_current()) {
      out << ", starting\n";
      return;
    }
    out << ": " << RunStateName(view.status.state) << "\n";
    WriteRunDetails(view.status, now, out);
    return;
  }
  if (!view.has_status) {
    out << "KorSync is not running and has not run on this machine.\n";
    return;
  }
  out << "KorSync is not running. Its last run (pid " << view.status.pid
      << ") ";
  // A stopped run whose state is not kEnded ended without finishing, and its last state is named.
  if (view.status.state == RunState::kEnded) {
    out << "ended " << Seconds(now - view.status.updated)
        << " ago: " << Narrow(view.status.reason) << "\n";
  } else {
    out << "was cut short while " << RunStateName(view.status.state) << "\n";
  }
  WriteRunDetails(view.status, now, out);
}

void WriteSettings(const SyncFacts& facts, std::ostream& out) {
  out << "Settings (HKLM\\SOFTWARE\\Korvex\\KorSync):\n";
  auto row = [&](const char* name, const std::string& value) {
    out << "  " << Padded(name, 17) << value << "\n";
  };
  row("ActiveDrive", Text(facts.active_drive_value));
  row("KorSyncID", Text(facts.identity_value));
  row("KorSyncState",
      Number(facts.state) +
          (facts.state.value_or(0) == 1 ? " (may run)" : " (may not run)"));
  row("KorSyncGUI", Number(facts.answer));
  row("SyncnowPercent", Number(facts.percent));
  row("SyncnowFilename", Text(facts.current_file));
  // The raw value is shown next to the value BoundSyncWaitTime makes of it, with a missing value
  // passed as 0.
  row("SyncWaitTime",
      Number(facts.wait_time) + " (used: " +
          std::to_string(BoundSyncWaitTime(facts.wait_time.value_or(0))) +
          " s)");
  row("SyncTableSize",
      Number(facts.table_size) + " (used: " +
          std::to_string(BoundSyncTableSize(facts.table_size.value_or(0))) +
          ")");
  row("KorSyncPath", Text(facts.program_path));
  // status_path is set only when ReadSyncFacts found a drive letter and a usable identity; a
  // missing or empty status file is read as "1".
  if (!facts.status_path.empty()) {
    out << "Status file " << Narrow(facts.status_path) << ": "
        << (!facts.status           ? std::string("(none; read as \"1\")")
            : facts.status->empty() ? std::string("\"\" (empty; read as \"1\")")
                                    : "\"" + Narrow(*facts.status) + "\"")
        << "\n";
  }
  out << "Next start: " << Narrow(DescribeNextStart(facts)) << ".\n";
}

// Without a parsed status file the exit is 0.
int ExitOf(const RunView& view) {
  return view.has_status && view.status.HadFailures() ? kKorSyncCtlNo
                                                      : kKorSyncCtlOk;
}

int Status(const KorSyncCtlHost& host, std::ostream& out) {
  const RunView view = ReadRun(host);
  WriteRun(view, host.wall_clock(), out);
  WriteSettings(ReadSyncFacts(host.files, host.settings), out);
  return ExitOf(view);
}

// One line of progress, in two parts: what the run does (with a bar on a
// terminal), and the file or question it is at.
struct ProgressLine {
  std::string head;
  std::string tail;
  bool operator==(const ProgressLine&) const = default;
};

ProgressLine ProgressOf(const RunStatus& status, std::wstring_view file,
                        int64_t now, bool bar) {
  ProgressLine line;
  if (bar) {
    // The cap keeps a percent above 100 inside the bar; at 37%, 37*20/100 = 7 '#' and 13 '.'.
    const size_t filled =
        std::min<size_t>(kBarWidth, status.percent * kBarWidth / 100);
    line.head = "[" + std::string(filled, '#') +
                std::string(kBarWidth - filled, '.') + "] ";
  }
  const std::string percent = std::to_string(status.percent) + "%";
  // The percent is right-aligned to four characters: "  7%" or "100%".
  line.head += std::string(4 > percent.size() ? 4 - percent.size() : 0, ' ') +
               percent + " " + std::string(RunStateName(status.state));
  if (status.state == RunState::kAsking && status.question) {
    // Plain lines change only when the question does.
    line.tail =
        ": " + QuestionLine(*status.question,
                            bar ? std::optional<int64_t>(now) : std::nullopt);
  } else if (status.state == RunState::kCopying && !file.empty()) {
    line.tail = " " + Narrow(file);
  }
  return line;
}

// The line cut to the terminal's width: the tail loses its start to "..."
// (a path's end says most), and what is left is padded so that it covers
// the line drawn before.
std::string FitLine(const ProgressLine& line, int columns) {
  // One less than the terminal's columns, never under 20: 80 columns give 79.
  const size_t width = static_cast<size_t>(std::max(columns - 1, 20));
  std::string text = line.head + line.tail;
  if (text.size() > width) {
    // The tail gets what is left after the head and " ..." (4 characters): width 79 and a
    // 30-character head leave 45, so a 100-byte tail keeps its last 45 bytes, or a few fewer once
    // continuation bytes are skipped.
    const size_t room =
        width > line.head.size() + 4 ? width - line.head.size() - 4 : 0;
    size_t from = line.tail.size() - std::min(room, line.tail.size());
    // Not inside a UTF-8 character.
    while (from < line.tail.size() && (line.tail[from] & 0xC0) == 0x80) {
      ++from;
    }
    text = line.head + " ..." + line.tail.substr(from);
  }
  // Padding to the full width blanks out what a longer earlier line left behind, since a terminal
  // redraw only returns with "\r".
  return Padded(text, width);
}

int Watch(const KorSyncCtlHost& host, std::ostream& out) {
  RunView view = ReadRun(host);
  // With no run in progress there is nothing to follow, so the plain status is shown.
  if (!view.running()) return Status(host, out);
  const ProcessId pid = view.holder;
  std::optional<ProgressLine> last;
  for (;;) {
    // The status of this run, also once the run has ended.
    const bool ours = view.has_status && view.status.pid == pid;
    // The run is over when the lock is free, when another pid holds it, or when its own status
    // says idle or ended; the line is still drawn once more before the loop breaks, so the final
    // state appears.
    const bool over = !view.running() || view.holder != pid ||
                      (ours && (view.status.state == RunState::kIdle ||
                                view.status.state == RunState::kEnded));
    if (ours) {
      // The file under way is the one the manager application reads.
      std::wstring file;
      // The result of ReadString is not checked.
      host.settings.ReadString(RegistryHive::kLocalMachine, kSyncKey,
                               kSyncnowFilenameValue, &file);
      const ProgressLine line =
          ProgressOf(view.status, file, host.wall_clock(), host.terminal);
      if (host.terminal) {
        out << "\r" << FitLine(line, host.columns) << std::flush;
      } else if (line != last) {
        out << line.head << line.tail << "\n" << std::flush;
      }
      last = line;
    }
    if (over) break;
    host.clock.SleepFor(kWatchInterval);
    view = ReadRun(host);
  }
  // Ends the line that was redrawn in place.
  if (host.terminal && last) out << "\n";
  // The last word: the run as its status file now shows it.
  const RunView end = ReadRun(host);
  if (!end.has_status || end.status.pid != pid) {
    out << "KorSync (pid " << pid << ") ended without a word.\n";
    return kKorSyncCtlOk;
  }
  const RunStatus& status = end.status;
  // Ended gives its reason; a process that still holds the lock has finished its pass and is now
  // watching; otherwise the process is gone without an ended state.
  out << (status.state == RunState::kEnded
              ? "KorSync ended: " + Narrow(status.reason)
          : end.running() ? "The pass is over; KorSync watches."
                          : "KorSync is no longer running.")
      << "\n";
  if (status.passes > 0) {
    const auto done = [](const DirectionCounts& c) {
      return std::to_string(c.done) + " of " + std::to_string(c.planned) +
             " copied, " + std::to_string(c.failed) + " failed, " +
             std::to_string(c.changed) + " left alone";
    };
    out << "  to the drive: " << done(status.to_drive) << "\n"
        << "  to the PC: " << done(status.to_pc) << "\n"
        << "  drive copies removed: " << status.drive_copies_removed << "\n";
    if (status.failures > 0) {
      out << "  errors: " << status.failures << " (korsyncctl status)\n";
    }
  }
  return status.HadFailures() ? kKorSyncCtlNo : kKorSyncCtlOk;
}

int Table(const KorSyncCtlHost& host, std::ostream& out) {
  std::wstring text;
  const bool shown = FormatSyncTable(ReadSyncFacts(host.files, host.settings),
                                     host.files, host.path_rules, &text);
  out << Narrow(text);
  return shown ? kKorSyncCtlOk : kKorSyncCtlNo;
}

int Prompt(const KorSyncCtlHost& host, std::ostream& out) {
  const RunView view = ReadRun(host);
  // A question counts only if the lock holder wrote the current status.
  if (!view.status_is_current() || !view.status.question) {
    out << "No question is pending"
        << (view.running() ? "." : ": KorSync is not running.") << "\n";
    return kKorSyncCtlNo;
  }
  const QuestionStatus& question = *view.status.question;
  out << Narrow(WordQuestion(question.switch_text, question.folder));
  out << "KorSync (pid " << view.holder << ") has waited for "
      << Seconds(host.wall_clock() - question.since)
      << " for the manager application's answer.\n";
  return kKorSyncCtlOk;
}

}  // namespace

std::string KorSyncCtlUsage() {
  return "Usage: korsyncctl COMMAND\n"
         "Shows what the folder sync KorSync does and what it waits for.\n"
         "\n"
         "  status [--watch]  whether KorSync runs; its state, drive,\n"
         "                    identity, entries and the entries it leaves\n"
         "                    out; the last pass's counts per direction\n"
         "                    (planned, done, failed, left alone because\n"
         "                    the target changed), the drive copies it\n"
         "                    removed and its last errors; a pending\n"
         "                    question; the registry values, this\n"
         "                    computer's status file and what the next\n"
         "                    start will do. With --watch it follows the\n"
         "                    pass under way to its end: a progress bar on\n"
         "                    a terminal, a line per change elsewhere.\n"
         "  table             this computer's entries on the sync drive as\n"
         "                    a run loads them, the entries header's user\n"
         "                    and documents folder, the entries a run\n"
         "                    leaves out and why, and this computer's\n"
         "                    records that a run never reads\n"
         "  prompt            the question KorSync waits on, worded as the\n"
         "                    manager application's dialog words it\n"
         "  --help            this text\n"
         "\n"
         "Exit status: 0; 1 when the last pass had failures (status) or no\n"
         "question is pending (prompt) or there is no table (table); 2 for\n"
         "a bad command line.\n";
}

// arguments holds only the words after the program name, so arguments[0] is the verb. The
// remaining words must match exactly, so "status --watch x" is a usage error. No arguments prints
// usage to err with exit 2, while help prints to out with exit 0.
int RunKorSyncCtl(const std::vector<std::wstring>& arguments,
                  const KorSyncCtlHost& host, std::ostream& out,
                  std::ostream& err) {
  if (arguments.empty()) {
    err << KorSyncCtlUsage();
    return kKorSyncCtlUsage;
  }
  const std::wstring& verb = arguments[0];
  if (verb == L"--help" || verb == L"-h" || verb == L"help") {
    out << KorSyncCtlUsage();
    return kKorSyncCtlOk;
  }
  const std::vector<std::wstring> rest(arguments.begin() + 1, arguments.end());
  if (verb == L"status" && rest.empty()) return Status(host, out);
  if (verb == L"status" && rest == std::vector<std::wstring>{L"--watch"}) {
    return Watch(host, out);
  }
  if (verb == L"table" && rest.empty()) return Table(host, out);
  if (verb == L"prompt" && rest.empty()) return Prompt(host, out);
  err << "korsyncctl: unknown command line \""
      << Narrow(JoinArguments(arguments)) << "\" (korsyncctl --help)\n";
  return kKorSyncCtlUsage;
}

}  // namespace korvex
