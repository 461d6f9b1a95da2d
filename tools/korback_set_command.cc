/*
 * Lists, adds to and removes lines of the backup set file, and finds skipped lines so that a
 * backup run can report them. BackupSet bundles the settings file, the context built from the host
 * and the parsed view. Load must succeed before view or Describe are used. Add and Remove each
 * load the file fresh, build a whole new list of lines and store it in one write. Items are
 * numbered from 1 in the order the view gives them, and the same numbers are used by listing,
 * removal and the skipped-line report.
 */
#include "tools/korback_set_command.h"

#include <charconv>
#include <optional>

#include "backup_service/backup_set_file.h"
#include "platform/text.h"
#include "tools/backup_set_check.h"
#include "tools/backup_set_line.h"
#include "tools/backup_set_view.h"
#include "tools/settings_lines_file.h"

namespace korvex {
namespace {

std::string Utf8(std::wstring_view text) { return EncodeUtf8(text); }

constexpr std::string_view kSetUsage =
    "set takes nothing (to list the backup set), \"add SOURCE DEST\" (such "
    "as: korback set add /home/ann KX0001) or \"remove N\"";

class BackupSet {
 public:
  // The file is read with hand-written decoding, and the context is built once from the host.
  explicit BackupSet(KorbackHost& host)
      : host_(host),
        context_(BackupSetContextOf(host)),
        file_(host.files, host.data_folder, kBackupSetFileName,
              SettingsLinesFile::Decoding::kHandWritten) {}

  // False, with the reason on standard error unless `quiet`, when the file
  // is there but cannot be read.
  bool Load(bool quiet = false) {
    // With quiet set, a read failure is silent and the caller decides what to report.
    if (!file_.Load()) {
      if (quiet) return false;
      host_.err << "korback: cannot read the backup set " << Utf8(file_.path())
                << " (error " << file_.last_error() << ").\n";
      return false;
    }
    // The view is only replaced after a successful load; ScanningSerialResolver is given the
    // drives from the context.
    view_ = ReadBackupSetView(file_.content(),
                              ScanningSerialResolver(context_.drives));
    return true;
  }

  // Returns an exit code so that callers can pass it straight back.
  int Store(std::vector<std::wstring> lines) {
    if (file_.Store(std::move(lines))) return kKorbackSucceeded;
    host_.err << "korback: cannot write the backup set " << Utf8(file_.path())
              << " (error " << file_.last_error() << "); it is as it was.\n";
    return kKorbackSettingsUnwritable;
  }

  // "Z:\home\ann -> KX0001\Korvex backup\PC1\Z\home\ann", or the whole
  // line when it has no TAB.
  std::wstring Describe(const BackupSetItem& item) const {
    // A line without a TAB is shown as it stands in the file, found through item.line.
    if (item.code == BackupSetCode::kNoEntry) return view_.lines[item.line];
    return item.source_column + L" -> " + item.destination_column;
  }

  const BackupSetContext& context() const { return context_; }
  const BackupSetView& view() const { return view_; }
  const std::wstring& path() const { return file_.path(); }

 private:
  // Held by reference, so a BackupSet must not outlive the host it was built from.
  KorbackHost& host_;
  BackupSetContext context_;
  SettingsLinesFile file_;
  BackupSetView view_;
};

// Every refusal ends with "Nothing was changed" and the usage exit code.
int Refuse(KorbackHost& host, std::wstring_view why) {
  host.err << "korback: " << Utf8(why) << ". Nothing was changed.\n";
  return kKorbackUsageError;
}

std::string_view VerdictWord(LineVerdict verdict) {
  switch (verdict) {
    case LineVerdict::kOk:
      return "ok";
    case LineVerdict::kProblem:
      return "problem";
    case LineVerdict::kSkipped:
      return "skipped";
  }
  // Reached only for a value outside the three enumerators.
  return "";
}

int List(KorbackHost& host) {
  BackupSet set(host);
  // A read failure gives the settings exit code here too, not a usage error.
  if (!set.Load()) return kKorbackSettingsUnwritable;
  const std::vector<BackupSetItem>& items = set.view().items;
  if (items.empty()) {
    host.out << "The backup set " << Utf8(set.path())
             << " is empty. Add a folder with: korback set add SOURCE DEST\n";
    return kKorbackSucceeded;
  }
  host.out << "Backup set " << Utf8(set.path()) << ":\n";
  size_t ok = 0;
  size_t skipped = 0;
  for (size_t i = 0; i < items.size(); ++i) {
    const BackupSetItem& item = items[i];
    const LineState state = CheckBackupSetItem(item, set.context());
    // The number printed is the one that "remove N" expects.
    host.out << "  " << i + 1 << "  " << Utf8(set.Describe(item)) << "\n"
             << "     " << VerdictWord(state.verdict) << ": "
             << Utf8(state.reason) << "\n";
    if (!state.instead.empty()) {
      host.out << "     write instead: " << Utf8(state.instead) << "\n";
    }
    // The list of what is left out belongs only to items that parsed successfully.
    if (item.code == BackupSetCode::kSuccess) {
      for (const std::wstring& left_out : item.root.skip_list) {
        host.out << "     leaves out: " << Utf8(left_out) << "\n";
      }
    }
    if (state.verdict == LineVerdict::kOk) ++ok;
    if (state.verdict == LineVerdict::kSkipped) ++skipped;
  }
  host.out << items.size() << (items.size() == 1 ? " line" : " lines") << ": "
           << ok << " ok, " << skipped << " skipped";
  // Problems are whatever is neither ok nor skipped: 5 items with 3 ok and 1 skipped give 1
  // problem.
  if (const size_t problems = items.size() - ok - skipped; problems > 0) {
    host.out << ", " << problems << " with a problem";
  }
  host.out << ".\n";
  return kKorbackSucceeded;
}

int Add(KorbackHost& host, std::wstring_view source,
        std::wstring_view destination) {
  BackupSet set(host);
  if (!set.Load()) return kKorbackSettingsUnwritable;
  BackupSetLine line;
  std::wstring error;
  // BuildBackupSetLine validates source and destination and fills the error on refusal.
  if (!BuildBackupSetLine(source, destination, set.context(), &line, &error)) {
    return Refuse(host, error);
  }
  const std::vector<BackupSetItem>& items = set.view().items;
  for (size_t i = 0; i < items.size(); ++i) {
    // A duplicate is the same source exactly and the same resolved destination ignoring case; only
    // successful items are compared.
    if (items[i].code == BackupSetCode::kSuccess &&
        items[i].entry.source == line.source &&
        EqualsIgnoringCase(items[i].entry.destination,
                           line.resolved_destination)) {
      return Refuse(host, L"line " + std::to_wstring(i + 1) +
                              L" of the backup set backs up " + line.source +
                              L" to " + line.resolved_destination +
                              L" already");
    }
  }
  // At the end: a line after the others changes how none of them reads.
  std::vector<std::wstring> lines = set.view().lines;
  lines.push_back(line.Text());
  if (const int stored = set.Store(std::move(lines));
      stored != kKorbackSucceeded) {
    return stored;
  }
  // The new item's number is the old item count plus one, which can differ from its line number in
  // the file.
  host.out << "Added line " << items.size() + 1 << ": " << Utf8(line.source)
           << " -> " << Utf8(line.destination) << "\n"
           << "     backs up to " << Utf8(line.resolved_destination) << "\n";
  return kKorbackSucceeded;
}

// The whole text must be a decimal number: "", "+1", " 1" and values too large for size_t all give
// nullopt, while "0" passes here and is refused by Remove.
std::optional<size_t> LineNumber(std::wstring_view text) {
  const std::string narrow = EncodeUtf8(text);
  size_t number = 0;
  auto [end, error] =
      std::from_chars(narrow.data(), narrow.data() + narrow.size(), number);
  if (error != std::errc() || end != narrow.data() + narrow.size() ||
      narrow.empty()) {
    return std::nullopt;
  }
  return number;
}

int Remove(KorbackHost& host, std::wstring_view number_text) {
  BackupSet set(host);
  if (!set.Load()) return kKorbackSettingsUnwritable;
  const size_t count = set.view().items.size();
  const std::optional<size_t> number = LineNumber(number_text);
  // One check covers text that is not a number, 0, and numbers past the end, including any number
  // when the set is empty.
  if (!number || *number < 1 || *number > count) {
    return Refuse(host,
                  L"there is no line " + std::wstring(number_text) +
                      (count == 0 ? std::wstring(L": the backup set is empty")
                                  : L": korback set lists lines 1 to " +
                                        std::to_wstring(count)));
  }
  // The view is left unchanged by Store, so this reference still describes the removed item
  // afterwards.
  const BackupSetItem& item = set.view().items[*number - 1];
  // LinesWithoutItem takes the item's whole group of lines out of the file, not just its first
  // line.
  if (const int stored = set.Store(LinesWithoutItem(set.view(), *number - 1));
      stored != kKorbackSucceeded) {
    return stored;
  }
  host.out << "Removed line " << *number << ": " << Utf8(set.Describe(item))
           << "\n";
  // line_count counts the item's own line, so only the extra lines are reported.
  if (item.line_count > 1) {
    host.out << "     and the " << item.line_count - 1
             << (item.line_count == 2 ? " line" : " lines")
             << " that belonged to it\n";
  }
  return kKorbackSucceeded;
}

}  // namespace

// Copies the host's file access, naming and path mapping into the context used for building and
// checking lines.
BackupSetContext BackupSetContextOf(KorbackHost& host) {
  return BackupSetContext{
      .files = host.files,
      .drives = DriveLocator(host.device_scan),
      .computer_name = host.computer_name,
      .windows_path_for = host.windows_path_of_host,
      .prefix_for_identity = host.prefix_for_identity,
  };
}

int RunSetCommand(const std::vector<std::wstring>& arguments,
                  KorbackHost& host) {
  // Sub-commands need exact argument counts; "add" with one path falls through to the usage
  // message.
  if (arguments.empty()) return List(host);
  if (arguments[0] == L"add" && arguments.size() == 3) {
    return Add(host, arguments[1], arguments[2]);
  }
  if (arguments[0] == L"remove" && arguments.size() == 2) {
    return Remove(host, arguments[1]);
  }
  host.err << "korback: " << kSetUsage << ".\n";
  return kKorbackUsageError;
}

SkippedLines FindSkippedLines(KorbackHost& host) {
  SkippedLines skipped;
  BackupSet set(host);
  // The run reports a backup set it cannot read.
  if (!set.Load(true)) return skipped;
  const std::vector<BackupSetItem>& items = set.view().items;
  // Counts every item, so the report can tell whether all of them were skipped.
  skipped.entries = items.size();
  for (size_t i = 0; i < items.size(); ++i) {
    const LineState state = CheckBackupSetItem(items[i], set.context());
    // Only skipped lines are collected; problem lines are left to the listing.
    if (state.verdict != LineVerdict::kSkipped) continue;
    std::wstring text = std::to_wstring(i + 1) + L"  " +
                        set.Describe(items[i]) + L"\n     " + state.reason;
    if (!state.instead.empty()) {
      text += L"\n     write instead: " + state.instead;
    }
    skipped.lines.push_back(std::move(text));
  }
  return skipped;
}

// Returns the given code unless every line was skipped.
int ReportSkippedLines(const SkippedLines& skipped, std::ostream& out,
                       int code) {
  // With nothing skipped, or a set that could not be read, nothing is printed.
  if (skipped.lines.empty()) return code;
  out << "Skipped lines of the backup set (korback set shows them all):\n";
  for (const std::wstring& line : skipped.lines) {
    out << "  " << Utf8(line) << "\n";
  }
  // Some lines remain to back up, so the run's own code stands.
  if (skipped.lines.size() < skipped.entries) return code;
  out << "Nothing was backed up: every line of the backup set was skipped.\n";
  // When every line is skipped a success becomes a backup failure, while an earlier failure code
  // is kept.
  return code == kKorbackSucceeded ? kKorbackBackupFailed : code;
}

}  // namespace korvex
