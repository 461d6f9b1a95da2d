/*
 * Writes a run's status as "key=value" text lines and reads it back into a RunStatus, and keeps
 * its capped lists. FormatRunStatus writes one line per field, repeats a key for each list item,
 * and uses dotted keys for the counters of each direction and for the last apply. ParseRunStatus
 * resets the status, takes lines in any order and skips unknown ones. Text values are written as
 * UTF-8 with control characters replaced, so a value never holds a newline or a TAB. Parsing
 * succeeds only when a known state was read.
 */
#include "sync/run_status.h"

#include <array>
#include <charconv>
#include <utility>

#include "platform/text.h"

namespace korvex {
namespace {

// Both lookups scan this table, so the names here are exactly what the state line may hold.
constexpr std::array<std::pair<RunState, std::string_view>, 7> kStateNames{{
    {RunState::kSetup, "setup"},
    {RunState::kPlanning, "planning"},
    {RunState::kCopying, "copying"},
    {RunState::kAsking, "asking"},
    {RunState::kIdle, "idle"},
    {RunState::kStopping, "stopping"},
    {RunState::kEnded, "ended"},
}};

// The direction counters as keys: to_drive.planned and so on.
struct CounterKey {
  std::string_view name;
  // A pointer to member lets one table both write and read the five counters of either direction.
  uint64_t DirectionCounts::*member;
};
constexpr CounterKey kCounterKeys[] = {
    {"planned", &DirectionCounts::planned},
    {"done", &DirectionCounts::done},
    {"failed", &DirectionCounts::failed},
    {"changed", &DirectionCounts::changed},
    {"left_out", &DirectionCounts::left_out},
};

// Control characters and DEL become U+FFFD, so a path holding a newline or TAB cannot end a line
// or split a field.
std::string Value(std::wstring_view text) {
  std::wstring clean(text);
  for (wchar_t& c : clean) {
    if (c < 0x20 || c == 0x7F) c = 0xFFFD;
  }
  return EncodeUtf8(clean);
}

void Line(std::string* out, std::string_view key, std::string_view value) {
  out->append(key);
  out->push_back('=');
  out->append(value);
  out->push_back('\n');
}

void Line(std::string* out, std::string_view key, std::wstring_view value) {
  Line(out, key, Value(value));
}

template <typename Number>
void NumberLine(std::string* out, std::string_view key, Number value) {
  Line(out, key, std::string_view(std::to_string(value)));
}

template <typename Number>
Number NumberOf(std::string_view text) {
  // Returns 0 for text that is empty, not a number, out of range or followed by more, such as
  // "12x"; "-1" for an unsigned type is also 0.
  Number value = 0;
  auto [end, error] =
      std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return 0;
  return value;
}

// "PATH<TAB>WHY" into its two parts; a line without a TAB is all path.
LeftOut LeftOutOf(std::string_view value) {
  const size_t tab = value.find('\t');
  // A line without a TAB gives an empty why.
  if (tab == std::string_view::npos) return {DecodeUtf8(value), L""};
  // Only the first TAB splits, and written values hold no TAB, so this reads back what
  // LeftOutValue wrote.
  return {DecodeUtf8(value.substr(0, tab)), DecodeUtf8(value.substr(tab + 1))};
}

std::string LeftOutValue(const LeftOut& item) {
  return Value(item.path) + "\t" + Value(item.why);
}

// Keeps the last `limit` items of a list to which one was just added.
template <typename Item>
void KeepLast(std::vector<Item>* items, size_t limit) {
  // With a limit of 3 and 4 items, the oldest is erased, keeping the newest 3.
  if (items->size() > limit) {
    items->erase(items->begin(), items->begin() + static_cast<ptrdiff_t>(
                                                      items->size() - limit));
  }
}

}  // namespace

std::string_view RunStateName(RunState state) {
  for (const auto& [known, name] : kStateNames) {
    if (known == state) return name;
  }
  // A state outside the table is named "setup".
  return "setup";
}

std::optional<RunState> RunStateOf(std::string_view name) {
  for (const auto& [state, known] : kStateNames) {
    if (known == name) return state;
  }
  // An unknown name gives nothing, and ParseRunStatus then ignores the line.
  return std::nullopt;
}

void RunStatus::AddError(std::wstring_view path, Win32Error code) {
  // failures counts every error, including those dropped from the list, so it can exceed
  // errors.size().
  ++failures;
  errors.push_back({std::wstring(path), code});
  KeepLast(&errors, kRunStatusKeptItems);
}

// Unlike AddError it counts nothing; only the newest kRunStatusKeptItems stay.
void RunStatus::AddIgnored(std::wstring_view path, std::wstring_view why) {
  ignored.push_back({std::wstring(path), std::wstring(why)});
  KeepLast(&ignored, kRunStatusKeptItems);
}

void WatchingStatus::AddRescan(std::wstring_view folder,
                               std::wstring_view why) {
  rescans.push_back({std::wstring(folder), std::wstring(why)});
  KeepLast(&rescans, kRunStatusKeptItems);
}

bool RunStatus::HadFailures() const {
  // A failure is either one of the run's own errors or a failed copy in either direction.
  return failures > 0 || to_drive.failed > 0 || to_pc.failed > 0;
}

std::string FormatRunStatus(const RunStatus& status) {
  std::string out;
  NumberLine(&out, "pid", status.pid);
  NumberLine(&out, "started", status.started);
  NumberLine(&out, "updated", status.updated);
  Line(&out, "state", RunStateName(status.state));
  // reason is written only for an ended run, though ParseRunStatus reads it whatever the state.
  if (status.state == RunState::kEnded) Line(&out, "reason", status.reason);
  Line(&out, "drive", status.drive);
  Line(&out, "identity", status.identity);
  Line(&out, "mode", status.mode);
  NumberLine(&out, "passes", status.passes);
  for (const std::wstring& entry : status.entries) Line(&out, "entry", entry);
  for (const LeftOut& entry : status.skipped) {
    Line(&out, "skipped", std::string_view(LeftOutValue(entry)));
  }
  // Writes ten lines, from to_drive.planned through to_pc.left_out, in the table's order.
  for (const auto& [prefix, counts] :
       {std::pair<std::string_view, const DirectionCounts*>{"to_drive.",
                                                            &status.to_drive},
        {"to_pc.", &status.to_pc}}) {
    for (const CounterKey& key : kCounterKeys) {
      NumberLine(&out, std::string(prefix) + std::string(key.name),
                 counts->*key.member);
    }
  }
  NumberLine(&out, "drive_copies_removed", status.drive_copies_removed);
  NumberLine(&out, "percent", status.percent);
  Line(&out, "pass_end", status.pass_end);
  NumberLine(&out, "failures", status.failures);
  for (const DroppedError& error : status.errors) {
    // An error line is "CODE<TAB>PATH", with the code first; parsing swaps the parts back.
    Line(&out, "error",
         std::string_view(std::to_string(error.code) + "\t" +
                          Value(error.path)));
  }
  for (const LeftOut& name : status.ignored) {
    Line(&out, "ignored", std::string_view(LeftOutValue(name)));
  }
  // The question and watching sections are written only when present, and their lines bring them
  // back when parsed.
  if (status.question) {
    Line(&out, "question.switch", status.question->switch_text);
    Line(&out, "question.folder", status.question->folder);
    NumberLine(&out, "question.since", status.question->since);
  }
  if (status.watching) {
    const WatchingStatus& w = *status.watching;
    for (const WatchedEntryStatus& entry : w.watched) {
      // Four TAB-separated fields: the folder, its folder count, how and why.
      Line(&out, "watched",
           std::string_view(Value(entry.folder) + "\t" +
                            std::to_string(entry.folders) + "\t" +
                            Value(entry.how) + "\t" + Value(entry.why)));
    }
    NumberLine(&out, "pending", w.pending);
    NumberLine(&out, "quiet_needed", w.quiet_needed);
    NumberLine(&out, "renamed", w.renamed);
    NumberLine(&out, "applies", w.applies);
    NumberLine(&out, "last_apply.copied", w.last_copied);
    NumberLine(&out, "last_apply.removed", w.last_removed);
    NumberLine(&out, "last_apply.at", w.last_apply_at);
    for (const LeftOut& rescan : w.rescans) {
      Line(&out, "rescan", std::string_view(LeftOutValue(rescan)));
    }
  }
  return out;
}

namespace {

// Creates the watching section on first use, so any watching key, even a zero count, makes it
// present.
WatchingStatus& Watching(RunStatus* status) {
  if (!status->watching) status->watching.emplace();
  return *status->watching;
}

}  // namespace

bool ParseRunStatus(std::string_view text, RunStatus* status) {
  *status = RunStatus();
  bool has_state = false;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const size_t equals = line.find('=');
    // A line without '=' is skipped.
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals);
    // The value is everything after the first '=', so it may itself hold '='.
    const std::string_view value = line.substr(equals + 1);
    if (key == "pid") {
      status->pid = NumberOf<uint32_t>(value);
    } else if (key == "started") {
      status->started = NumberOf<int64_t>(value);
    } else if (key == "updated") {
      status->updated = NumberOf<int64_t>(value);
    } else if (key == "state") {
      // An unknown state name leaves both the state and has_state unchanged.
      if (std::optional<RunState> state = RunStateOf(value)) {
        status->state = *state;
        has_state = true;
      }
    } else if (key == "reason") {
      status->reason = DecodeUtf8(value);
    } else if (key == "drive") {
      status->drive = DecodeUtf8(value);
    } else if (key == "identity") {
      status->identity = DecodeUtf8(value);
    } else if (key == "mode") {
      status->mode = DecodeUtf8(value);
    } else if (key == "passes") {
      status->passes = NumberOf<uint32_t>(value);
    } else if (key == "entry") {
      status->entries.push_back(DecodeUtf8(value));
    } else if (key == "skipped") {
      status->skipped.push_back(LeftOutOf(value));
    } else if (key == "drive_copies_removed") {
      status->drive_copies_removed = NumberOf<uint64_t>(value);
    } else if (key == "percent") {
      status->percent = NumberOf<uint32_t>(value);
    } else if (key == "pass_end") {
      status->pass_end = DecodeUtf8(value);
    } else if (key == "failures") {
      status->failures = NumberOf<uint64_t>(value);
    } else if (key == "error") {
      const LeftOut parts = LeftOutOf(value);
      // LeftOutOf's path part holds the code and its why part the path; "5\tC:\\a" gives code 5
      // and path C:\a.
      status->errors.push_back(
          {parts.why, NumberOf<Win32Error>(EncodeUtf8(parts.path))});
    } else if (key == "ignored") {
      status->ignored.push_back(LeftOutOf(value));
    } else if (key == "watched") {
      WatchedEntryStatus entry;
      std::string_view rest = value;
      std::string_view fields[4];
      // Missing fields come out empty: "C:\\x\t3" leaves how and why empty. Text after a fourth
      // TAB is dropped.
      for (std::string_view& field : fields) {
        const size_t tab = rest.find('\t');
        field = rest.substr(0, tab);
        rest = tab == std::string_view::npos ? std::string_view()
                                             : rest.substr(tab + 1);
      }
      entry.folder = DecodeUtf8(fields[0]);
      entry.folders = NumberOf<uint64_t>(fields[1]);
      entry.how = DecodeUtf8(fields[2]);
      entry.why = DecodeUtf8(fields[3]);
      Watching(status).watched.push_back(std::move(entry));
    } else if (key == "pending") {
      Watching(status).pending = NumberOf<uint64_t>(value);
    } else if (key == "quiet_needed") {
      Watching(status).quiet_needed = NumberOf<uint32_t>(value);
    } else if (key == "renamed") {
      Watching(status).renamed = NumberOf<uint64_t>(value);
    } else if (key == "applies") {
      Watching(status).applies = NumberOf<uint64_t>(value);
    } else if (key == "last_apply.copied") {
      Watching(status).last_copied = NumberOf<uint64_t>(value);
    } else if (key == "last_apply.removed") {
      Watching(status).last_removed = NumberOf<uint64_t>(value);
    } else if (key == "last_apply.at") {
      Watching(status).last_apply_at = NumberOf<int64_t>(value);
    } else if (key == "rescan") {
      Watching(status).rescans.push_back(LeftOutOf(value));
    } else if (key.starts_with("question.")) {
      // Any key starting with "question." creates the question, even an unknown one such as
      // "question.x".
      if (!status->question) status->question.emplace();
      if (key == "question.switch") {
        status->question->switch_text = DecodeUtf8(value);
      } else if (key == "question.folder") {
        status->question->folder = DecodeUtf8(value);
      } else if (key == "question.since") {
        status->question->since = NumberOf<int64_t>(value);
      }
    } else {
      // The remaining keys are matched against the ten counter keys; anything else falls through
      // and is ignored.
      for (const auto& [prefix, counts] :
           {std::pair<std::string_view, DirectionCounts*>{"to_drive.",
                                                          &status->to_drive},
            {"to_pc.", &status->to_pc}}) {
        if (!key.starts_with(prefix)) continue;
        for (const CounterKey& counter : kCounterKeys) {
          if (key.substr(prefix.size()) == counter.name) {
            counts->*counter.member = NumberOf<uint64_t>(value);
          }
        }
      }
    }
  }
  // Only a known state line makes the text count as a status; other keys alone do not.
  return has_state;
}

}  // namespace korvex
