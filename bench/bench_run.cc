/*
 * Drives a whole benchmark. Run makes the work folder, then does either the strace count of
 * --syscalls or the timed sets and memory points. FindContenders probes each selected tool, keeps
 * those that are present, and notes which one is the engine and which object measures its memory.
 * RunSet writes a set, then runs every phase of every contender per repetition through RunOne,
 * which prepares, flushes, runs, checks the output and records the time, the peak memory and the
 * time plus the flush after it. Every failure sets failed_, which turns into exit code 1.
 */
#include "bench/bench_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <system_error>
#include <thread>
#include <utility>

#include "bench/child_run.h"
#include "bench/data_set_writer.h"
#include "bench/formatting.h"
#include "bench/report.h"
#include "bench/statistics.h"
#include "bench/strace_count.h"
#include "platform/text.h"

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;

// Linear search of a selected set or tool name.
bool Selected(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Only the peers are built here; FindContenders builds the engine itself, and any other name gives
// null.
std::unique_ptr<Contender> NewPeer(const std::string& name,
                                   const WorkFolder& work) {
  if (name == "rsync") return NewRsyncContender(work);
  if (name == "cp") return NewCpContender(work);
  if (name == "unison") return NewUnisonContender(work);
  return nullptr;
}

}  // namespace

BenchRun::BenchRun(BenchOptions options, Processes& processes,
                   std::ostream& out, std::ostream& log)
    : options_(std::move(options)),
      processes_(processes),
      out_(out),
      log_(log) {}

BenchRun::~BenchRun() = default;

int BenchRun::Run() {
  if (!MakeWorkFolder()) return 1;
  // --syscalls replaces the timed benchmark: no contenders are probed and no set is timed.
  if (options_.syscalls) {
    RunSyscalls();
    RemoveWorkFolder();
    return failed_ ? 1 : 0;
  }
  FindContenders();

  out_ << "korvex-bench: the backup engine against rsync, cp and unison\n"
       << "work folder: " << work_.root.string()
       << (options_.keep ? " (kept)" : " (removed at the end)") << "\n"
       << options_.repetitions
       << " repetitions of each run, interleaved (each repetition in a "
          "rotated order); times are medians, from program start to end\n"
       << "caches: warm for every contender alike (the data was just "
          "written or read before); a sync before each run leaves nothing "
          "unwritten\n"
       << "the engine flushes its destination volume before it reports "
          "success, the peers do not: \"+flush\" is the run and the sync "
          "right after it, the time until the copies are on the disk\n"
       << "hardware threads: " << std::thread::hardware_concurrency() << "\n"
       << std::flush;

  const BenchDataSets sets = BenchmarkDataSets(options_.quick);
  // When memory is selected, the small set keeps its source (keep_data), so the first memory point
  // reuses it instead of writing it again.
  const bool memory = Selected(options_.sets, "memory");
  if (Selected(options_.sets, "small")) RunSet(sets.small, memory);
  if (memory) {
    if (memory_engine_ == nullptr) {
      out_ << "memory: skipped, the engine driver is not there\n";
    } else {
      RunMemory(sets.small, Selected(options_.sets, "small"));
      // The many-file set has no earlier run, so RunMemory writes it itself (data_written false).
      RunMemory(sets.many, false);
      out_ << FormatMemoryReport(results_.memory) << "\n" << std::flush;
    }
  }
  if (Selected(options_.sets, "large")) RunSet(sets.large, false);
  if (Selected(options_.sets, "mixed")) RunSet(sets.mixed, false);
  out_ << FormatTargets(results_) << std::flush;

  // The contenders end what they started (the service and its bus) before
  // their folders go.
  engine_ = nullptr;
  memory_engine_ = nullptr;
  contenders_.clear();
  // driver_contender_ may own the object memory_engine_ pointed to, so the raw pointers are
  // cleared before the owners go.
  driver_contender_.reset();
  RemoveWorkFolder();
  return failed_ ? 1 : 0;
}

void BenchRun::RemoveWorkFolder() {
  if (!options_.keep) bench::RemoveWorkFolder(work_, log_);
}

void BenchRun::RunSyscalls() {
  out_ << "korvex-bench --syscalls: system calls per file, from a full strace "
          "-f "
          "of each whole run (program start-up included)\n"
       << "work folder: " << work_.root.string()
       << (options_.keep ? " (kept)" : " (removed at the end)") << "\n";
  // A start failure or a non-zero exit from `strace -V` means strace cannot be used; its output
  // lands in the work folder's out folder.
  ChildResult probe = RunChild(
      processes_,
      {.program = L"strace",
       .parameters = L"-V",
       .output_file = DecodeUtf8((work_.root / "out" / "strace.out").string()),
       .error_file = DecodeUtf8((work_.root / "out" / "strace.err").string())});
  if (!probe.succeeded()) {
    out_ << "strace is not there (" << probe.Failure()
         << "); scripts/install-deps installs it\n";
    failed_ = true;
    return;
  }
  // Only the engine's in-process driver and rsync are counted, whatever --tools, --sets or
  // --in-process say.
  std::vector<std::unique_ptr<Contender>> tools;
  tools.push_back(
      NewEngineContender(work_, DriverPath(), processes_.ComputerName()));
  tools.push_back(NewRsyncContender(work_));
  const DataSetPlan plan = PlanDataSet(BenchmarkDataSets(options_.quick).small);
  // On a failed write, WriteSet has already printed the problem and set failed_.
  if (!WriteSet(plan)) return;
  const double files = static_cast<double>(plan.files.size());
  std::vector<std::string> names;
  std::vector<std::string> per_new;
  std::vector<std::string> per_unchanged;
  // Calls per file with one decimal: 12,340 calls over 1,000 files gives "12.3"; the -1 of a
  // failed TracedRun becomes "failed".
  auto per_file = [&](int64_t calls) {
    if (calls < 0) return std::string("failed");
    char text[32];
    std::snprintf(text, sizeof text, "%.1f",
                  static_cast<double>(calls) / files);
    return std::string(text);
  };
  for (const auto& tool : tools) {
    names.push_back(tool->name());
    per_new.push_back(per_file(TracedRun(
        *tool, plan,
        {.phase = Phase::kFull, .files_to_copy = plan.files.size()})));
    per_unchanged.push_back(
        per_file(TracedRun(*tool, plan, {.phase = Phase::kUnchanged})));
    // Each tool's copies are discarded before the next tool runs; the source goes only after both.
    tool->Discard(plan);
  }
  RemoveSource(plan);
  auto row = [&](const std::string& label,
                 const std::vector<std::string>& cells) {
    // The label is left-aligned in 20 columns, then each cell is right-aligned in 12; snprintf
    // cuts anything longer than the 31 characters the buffer holds.
    char text[32];
    std::snprintf(text, sizeof text, "%-20s", label.c_str());
    std::string line = text;
    for (const std::string& cell : cells) {
      std::snprintf(text, sizeof text, "%12s", cell.c_str());
      line += text;
    }
    return line + "\n";
  };
  out_ << "set " << plan.spec.name << ": " << plan.files.size() << " files\n"
       << row("", names) << row("per new file", per_new)
       << row("per unchanged file", per_unchanged) << std::flush;
}

int64_t BenchRun::TracedRun(Contender& contender, const DataSetPlan& plan,
                            const RunExpectation& expected) {
  const std::string what =
      contender.name() + " " + PhaseName(expected.phase) + " run";
  std::string error;
  if (!contender.Prepare(plan, expected.phase, &error)) {
    out_ << "problem: " << what << ": " << error << "\n";
    failed_ = true;
    return -1;
  }
  const fs::path summary_file =
      work_.root / "out" /
      (contender.name() + "-" + PhaseName(expected.phase) + ".strace");
  ProgramStart start = contender.Command(plan, expected.phase);
  // Puts strace in front of the contender's own command: -f follows child processes and -o sends
  // the trace to summary_file. The program and its parameters follow, so the contender's own
  // output and error files are written as usual.
  ProgramStart traced = start;
  traced.program = L"strace";
  traced.parameters = L"-f -qq -o " + PathArgument(summary_file.string()) +
                      L" " + PathArgument(EncodeUtf8(start.program));
  if (!start.parameters.empty()) traced.parameters += L" " + start.parameters;
  ChildResult result = RunChild(processes_, traced);
  if (!result.succeeded()) {
    // The first line of the contender's error file, when there is one, is added to the exit code
    // or start error as the reason.
    std::string why = FirstLine(ReadWholeFile(work_.Errors(contender.name())));
    out_ << "problem: " << what << ": " << result.Failure()
         << (why.empty() ? "" : ": " + why) << "\n";
    failed_ = true;
    return -1;
  }
  std::string wrong =
      contender.Check(ReadWholeFile(work_.Output(contender.name())), expected);
  uint64_t calls = 0;
  // Calls are counted only after the output check passed; a trace with no countable call is
  // reported like a failed check.
  if (wrong.empty() && !CountTracedCalls(ReadWholeFile(summary_file), &calls)) {
    wrong = "no system call in " + summary_file.string();
  }
  if (!wrong.empty()) {
    out_ << "problem: " << what << ": " << wrong << "\n";
    failed_ = true;
    return -1;
  }
  return static_cast<int64_t>(calls);
}

bool BenchRun::MakeWorkFolder() {
  std::string error;
  if (!bench::MakeWorkFolder(options_.folder, processes_.CurrentProcessId(),
                             &work_, &error)) {
    log_ << "korvex-bench: " << error << "\n";
    return false;
  }
  // DiskFlush is rooted at the work folder, so it can only exist once the folder does; every later
  // Flush goes through it.
  flush_ = std::make_unique<DiskFlush>(processes_, work_.root, out_);
  return true;
}

std::wstring BenchRun::DriverPath() {
  // --driver wins; otherwise the driver is joined straight onto BinFolder, with no separator added
  // here.
  if (!options_.driver.empty()) return DecodeUtf8(options_.driver);
  return BinFolder() + L"korvex-backup-driver";
}

std::wstring BenchRun::BinFolder() { return ProgramFolder(processes_); }

void BenchRun::FindContenders() {
  for (const std::string& tool : options_.tools) {
    // For "engine": the in-process driver with --in-process, otherwise the service contender
    // started from BinFolder.
    std::unique_ptr<Contender> contender =
        tool != "engine" ? NewPeer(tool, work_)
        : options_.in_process
            ? NewEngineContender(work_, DriverPath(), processes_.ComputerName())
            : NewServiceContender(work_, BinFolder(), processes_.ComputerName(),
                                  processes_);
    // A tool whose probe fails is dropped, so contenders_ and every set's tool list hold only
    // tools that are present.
    if (!Probe(tool, *contender)) continue;
    if (tool == "engine") engine_ = contender.get();
    contenders_.push_back(std::move(contender));
  }
  if (engine_ == nullptr) {
    out_ << "note: without the engine there are no ratios\n";
    return;
  }
  // The memory points need the driver's report. With --in-process the timed engine is already the
  // driver. Otherwise a separate driver is probed, and only when memory is selected; if it is
  // absent, memory_engine_ stays null and Run skips memory.
  if (options_.in_process) {
    memory_engine_ = engine_;
  } else if (Selected(options_.sets, "memory")) {
    driver_contender_ =
        NewEngineContender(work_, DriverPath(), processes_.ComputerName());
    if (Probe("engine driver", *driver_contender_)) {
      memory_engine_ = driver_contender_.get();
    }
  }
}

bool BenchRun::Probe(const std::string& tool, Contender& contender) {
  ChildResult probe = RunChild(processes_, contender.Probe());
  if (!probe.succeeded()) {
    out_ << "note: " << tool << " is not there (" << probe.Failure()
         << "), skipped\n";
    return false;
  }
  // Only peers show a version: the first line of what their probe wrote to their output file.
  const bool peer = tool != "engine" && tool != "engine driver";
  std::string version =
      peer ? FirstLine(ReadWholeFile(work_.Output(contender.name()))) : "";
  out_ << "contender " << tool << ": " << contender.description()
       << (version.empty() ? "" : "; " + version) << "\n";
  return true;
}

double BenchRun::Flush() { return flush_->Run(); }

bool BenchRun::WriteSet(const DataSetPlan& plan) {
  log_ << "[" << plan.spec.name << "] writing "
       << FormatCount(plan.files.size()) << " files, "
       << FormatBytes(plan.total_bytes) << "\n"
       << std::flush;
  std::string error;
  if (!WriteDataSet(plan, work_.Source(plan.spec.name), &error)) {
    out_ << "problem: " << plan.spec.name << ": " << error << "\n";
    failed_ = true;
    return false;
  }
  // This flush keeps the set's own writes from being charged to the first timed run.
  Flush();
  return true;
}

void BenchRun::RemoveSource(const DataSetPlan& plan) {
  if (options_.keep) return;
  std::error_code code;
  // The error_code overload keeps a failed removal from throwing; the error is not reported.
  fs::remove_all(work_.Source(plan.spec.name), code);
}

void BenchRun::RunOne(Contender& contender, const DataSetPlan& plan,
                      const RunExpectation& expected, RunCell* cell) {
  // Every try counts, and a success appends exactly one time, so attempts minus seconds.size() is
  // the number of failed tries.
  ++cell->attempts;
  std::string error;
  if (!contender.Prepare(plan, expected.phase, &error)) {
    cell->problems.push_back(error);
    failed_ = true;
    return;
  }
  // The sync before the run leaves nothing unwritten for this contender to pay for.
  Flush();
  ChildResult result =
      RunChild(processes_, contender.Command(plan, expected.phase));
  if (!result.succeeded()) {
    std::string why = FirstLine(ReadWholeFile(work_.Errors(contender.name())));
    cell->problems.push_back(result.Failure() +
                             (why.empty() ? "" : ": " + why));
    failed_ = true;
    return;
  }
  const std::string output = ReadWholeFile(work_.Output(contender.name()));
  std::string wrong = contender.Check(output, expected);
  if (!wrong.empty()) {
    cell->problems.push_back(wrong);
    failed_ = true;
    return;
  }
  cell->seconds.push_back(result.seconds);
  // The contender's own report of its peak memory, when it gives one, is used instead of the
  // process measurement; the cell keeps the largest across its successful runs.
  cell->peak_bytes =
      std::max(cell->peak_bytes,
               contender.ReportedPeak(output).value_or(result.peak_bytes));
  // A negative flush time means the flush could not be done, and then no durable time is kept, so
  // durable_seconds can be shorter than seconds.
  const double flush = Flush();
  if (flush >= 0) cell->durable_seconds.push_back(result.seconds + flush);
}

void BenchRun::RunSet(const DataSetSpec& spec, bool keep_data) {
  const DataSetPlan plan = PlanDataSet(spec);
  if (!WriteSet(plan)) return;
  SetResults set;
  set.spec = spec;
  set.file_count = plan.files.size();
  set.total_bytes = plan.total_bytes;
  // The count of change number 1 is what the report shows as the files changed by each change.
  set.changed_files = ChooseChangedFiles(plan, 1).size();
  for (const auto& contender : contenders_) {
    set.tools.push_back(contender->name());
  }

  for (int rep = 0; rep < options_.repetitions; ++rep) {
    // The order is recomputed from the repetition number each time, so the position a contender
    // runs in changes from one repetition to the next.
    const std::vector<size_t> order =
        RotatedOrder(contenders_.size(), static_cast<size_t>(rep));
    // Inside a repetition, each phase runs across all contenders before the next phase starts, so
    // every contender sees the same source for that phase.
    for (Phase phase : kPhases) {
      RunExpectation expected{.phase = phase};
      if (phase == Phase::kFull) expected.files_to_copy = plan.files.size();
      if (phase == Phase::kChanged) {
        // changes_ counts across all sets and repetitions, so each change gets a new number that
        // picks its files. A failed change skips this phase for every contender in this
        // repetition.
        const uint32_t change = ++changes_;
        const std::vector<size_t> changed = ChooseChangedFiles(plan, change);
        std::string error;
        if (!ApplyChange(plan, work_.Source(spec.name), changed, change,
                         &error)) {
          out_ << "problem: " << spec.name << ": " << error << "\n";
          failed_ = true;
          continue;
        }
        expected.files_to_copy = changed.size();
      }
      log_ << "[" << spec.name << "] " << rep + 1 << "/" << options_.repetitions
           << " " << PhaseName(phase) << ":";
      for (size_t index : order) {
        Contender& contender = *contenders_[index];
        RunCell& cell = set.Cell(phase, contender.name());
        // A run succeeded exactly when it appended a time, which is how the progress line tells
        // success from failure.
        const size_t before = cell.seconds.size();
        RunOne(contender, plan, expected, &cell);
        log_ << " " << contender.name() << " "
             << (cell.seconds.size() > before
                     ? FormatSeconds(cell.seconds.back())
                     : std::string("failed"));
      }
      log_ << "\n" << std::flush;
    }
  }
  for (const auto& contender : contenders_) contender->Discard(plan);
  // With keep_data, the source stays for RunMemory to reuse.
  if (!keep_data) RemoveSource(plan);
  out_ << "\n" << FormatSetReport(set) << "\n" << std::flush;
  results_.sets.push_back(std::move(set));
}

void BenchRun::RunMemory(const DataSetSpec& spec, bool data_written) {
  const DataSetPlan plan = PlanDataSet(spec);
  MemoryPoint point;
  point.files = plan.files.size();
  // data_written means the source is already on disk. Otherwise it is written here, and if that
  // write fails the point is still added, with no peak and no problem of its own.
  if (data_written || WriteSet(plan)) {
    RunCell cell;
    log_ << "[memory] " << FormatCount(point.files) << " files\n" << std::flush;
    // The full run and the unchanged run share one cell, so the peak is the larger of the two.
    RunOne(*memory_engine_, plan,
           {.phase = Phase::kFull, .files_to_copy = plan.files.size()}, &cell);
    RunOne(*memory_engine_, plan,
           {.phase = Phase::kUnchanged, .files_to_copy = 0}, &cell);
    // A failed run would understate the peak: only a complete pair counts.
    if (cell.problems.empty()) point.peak_bytes = cell.peak_bytes;
    point.problems = cell.problems;
    memory_engine_->Discard(plan);
    RemoveSource(plan);
  }
  results_.memory.push_back(std::move(point));
}

}  // namespace korvex::bench
