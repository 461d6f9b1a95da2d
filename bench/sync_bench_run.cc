/*
 * Runs the sync benchmark: it creates a work folder, starts each requested contender and writes
 * one data set to each. It then repeats every sync phase over several rounds, timing each
 * contender's commands and checking what both sides hold. Results collect in results_ for the
 * reports, and any problem sets failed_, which makes Run return 1. The work folder and the disk
 * flusher are made in Run before any other step uses them. When asked for, KorSync's peak memory
 * is measured afterwards on a machine of its own.
 */
#include "bench/sync_bench_run.h"

#include <charconv>
#include <thread>
#include <utility>

#include "bench/child_run.h"
#include "bench/contender_start.h"
#include "bench/data_set_writer.h"
#include "bench/formatting.h"
#include "bench/statistics.h"

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;

// The number of files in the data set when the options name no count; quick runs use the smaller
// one.
constexpr uint32_t kDefaultFiles = 20'000;
constexpr uint32_t kQuickFiles = 1'000;
// The memory is measured at the set's size and at this many times it.
constexpr uint32_t kMemoryScale = 5;

// Only "unison" and "rsync" have peers; any other name gives null.
std::unique_ptr<SyncContender> NewPeer(const std::string& name,
                                       const WorkFolder& work) {
  if (name == "unison") return NewUnisonSyncContender(work);
  if (name == "rsync") return NewRsyncBothWaysContender(work);
  return nullptr;
}

}  // namespace

SyncBenchRun::SyncBenchRun(BenchOptions options, fs::path bin_folder,
                           Processes& processes, std::ostream& out,
                           std::ostream& log)
    : options_(std::move(options)),
      bin_folder_(std::move(bin_folder)),
      processes_(processes),
      out_(out),
      log_(log) {}

SyncBenchRun::~SyncBenchRun() = default;

// Reports on the output, not the log, and marks the run failed.
void SyncBenchRun::Problem(const std::string& text) {
  out_ << "problem: " << text << "\n" << std::flush;
  failed_ = true;
}

int SyncBenchRun::Run() {
  std::string error;
  // The work folder comes from options_.folder and the current process id; without it nothing runs
  // and the exit code is 1.
  if (!MakeWorkFolder(options_.folder, processes_.CurrentProcessId(), &work_,
                      &error)) {
    log_ << "korvex-bench: " << error << "\n";
    return 1;
  }
  // Made before any run, since RunOne and RunMemory call flush_->Run() to sync the disk before
  // each timed run, and RunOne also calls it after.
  flush_ = std::make_unique<DiskFlush>(processes_, work_.root, out_);
  out_ << "korvex-bench --sync: KorSync against unison and rsync, two ways\n"
       << "work folder: " << work_.root.string()
       << (options_.keep ? " (kept)" : " (removed at the end)") << "\n"
       << options_.repetitions
       << (options_.repetitions == 1 ? " round" : " rounds")
       << ", interleaved (each in a rotated order); times are medians, from "
          "program start to end (rsync: both runs)\n"
       << "caches: warm for every contender alike; a sync before each run "
          "leaves nothing unwritten; \"+flush\" is the run and the sync "
          "right after it\n"
       << "hardware threads: " << std::thread::hardware_concurrency() << "\n"
       << std::flush;

  // An explicit count wins over quick: files 0 with quick gives 1,000, and neither gives 20,000.
  const uint32_t files = options_.files != 0 ? options_.files
                         : options_.quick    ? kQuickFiles
                                             : kDefaultFiles;
  FindContenders();
  if (!contenders_.empty()) {
    RunRounds(PlanDataSet(SyncDataSet(files)));
  }
  // Memory is measured only when KorSync started and is the first contender, so it has to come
  // first among the tools; with 20,000 files the points are 20,000 and 100,000.
  const bool korsync =
      !contenders_.empty() && contenders_.front()->name() == "korsync";
  if (options_.sync_memory && korsync) {
    for (uint32_t count : {files, files * kMemoryScale}) {
      results_.memory.push_back(RunMemory(count));
    }
    out_ << "\n" << FormatSyncMemory(results_.memory) << std::flush;
  }
  out_ << "\n" << FormatSyncTargets(results_) << std::flush;
  // The contenders are destroyed before their work folder is removed.
  contenders_.clear();
  if (!options_.keep) RemoveWorkFolder(work_, log_);
  return failed_ ? 1 : 0;
}

void SyncBenchRun::FindContenders() {
  for (const std::string& tool : options_.tools) {
    std::unique_ptr<SyncContender> contender =
        tool == "korsync"
            ? NewKorSyncContender(work_, bin_folder_, "korsync", processes_)
            : NewPeer(tool, work_);
    std::string problem;
    if (!StartContender(*contender, tool, work_.Output(contender->name()),
                        processes_, out_, &problem)) {
      // A start that fails with no problem text is skipped without marking the run failed.
      if (!problem.empty()) Problem(problem);
      continue;
    }
    contenders_.push_back(std::move(contender));
  }
  if (contenders_.empty() || contenders_.front()->name() != "korsync") {
    out_ << "note: without KorSync there are no ratios\n";
  }
  out_ << std::flush;
}

// Writes the set onto side A, and onto side B too when both is set: the rounds start with B empty,
// and the memory run starts with both sides alike.
bool SyncBenchRun::Fill(SyncContender& contender, const DataSetPlan& plan,
                        bool both) {
  std::string error;
  if (!WriteDataSet(plan, contender.SideA(), &error) ||
      (both && !WriteDataSet(plan, contender.SideB(), &error))) {
    Problem(contender.name() + ": " + error);
    return false;
  }
  return true;
}

// Writes this round's changed files onto both sides of every contender, stopping at the first
// error.
bool SyncBenchRun::WriteChange(const DataSetPlan& plan,
                               const RoundChange& change,
                               const SyncedState& state) {
  for (const auto& contender : contenders_) {
    std::string error;
    if (!WriteVersions(plan, state, change.side_a, contender->SideA(),
                       &error) ||
        !WriteVersions(plan, state, change.side_b, contender->SideB(),
                       &error)) {
      Problem(contender->name() + ": " + error);
      return false;
    }
  }
  return true;
}

void SyncBenchRun::RunOne(SyncContender& contender,
                          const SyncExpectation& expected,
                          const DataSetPlan& plan, const SyncedState& state,
                          RunCell* cell) {
  ++cell->attempts;
  std::string error;
  if (!contender.Prepare(expected.phase, &error)) {
    cell->problems.push_back(error);
    failed_ = true;
    return;
  }
  flush_->Run();
  double seconds = 0;
  // A contender may need several commands (rsync runs once each way), and their times add up.
  for (const ProgramStart& start : contender.Commands()) {
    ChildResult result = RunChild(processes_, start);
    if (!result.succeeded()) {
      // The first line of the contender's error file explains the failure.
      std::string why =
          FirstLine(ReadWholeFile(work_.Errors(contender.name())));
      cell->problems.push_back(result.Failure() +
                               (why.empty() ? "" : ": " + why));
      failed_ = true;
      return;
    }
    seconds += result.seconds;
  }
  // A flush after the run; a negative time adds no +flush sample.
  const double flush = flush_->Run();
  // What the program says it did, then what both sides hold.
  std::string wrong = contender.Check(expected);
  if (wrong.empty()) {
    wrong = CheckSyncedTree(plan, state, contender.SideA());
    if (!wrong.empty()) wrong = "side A: " + wrong;
  }
  if (wrong.empty()) {
    wrong = CheckSyncedTree(plan, state, contender.SideB());
    if (!wrong.empty()) wrong = "side B: " + wrong;
  }
  if (!wrong.empty()) {
    cell->problems.push_back(wrong);
    failed_ = true;
    return;
  }
  // Times are recorded only for runs that passed every check, so medians cover correct runs alone.
  cell->seconds.push_back(seconds);
  if (flush >= 0) cell->durable_seconds.push_back(seconds + flush);
}

void SyncBenchRun::RunRounds(const DataSetPlan& plan) {
  results_.spec = plan.spec;
  results_.file_count = plan.files.size();
  results_.total_bytes = plan.total_bytes;
  // Changed files per side, taken from round 1's change of side A.
  results_.changed_per_side = ChooseRoundChange(plan, 1).side_a.size();
  for (const auto& contender : contenders_) {
    results_.tools.push_back(contender->name());
  }
  log_ << "[sync] writing " << FormatCount(plan.files.size()) << " files, "
       << FormatBytes(plan.total_bytes) << ", for each contender\n"
       << std::flush;
  for (const auto& contender : contenders_) {
    // A failed write ends the rounds with no report.
    if (!Fill(*contender, plan, false)) return;
  }
  // Tracks what both sides should hold; each round changes it further, and the round number is
  // passed with each change.
  SyncedState state(plan);
  for (int round = 1; round <= options_.repetitions; ++round) {
    // Rounds use rotations 0, 1, and so on: with three contenders, round 2 runs 1, 2, 0.
    const std::vector<size_t> order =
        RotatedOrder(contenders_.size(), static_cast<size_t>(round - 1));
    for (SyncPhase phase : kSyncPhases) {
      SyncExpectation expected{.phase = phase};
      // The first sync copies every file from A to B.
      if (phase == SyncPhase::kFirst) expected.to_b = plan.files.size();
      if (phase == SyncPhase::kChanged) {
        const RoundChange change =
            ChooseRoundChange(plan, static_cast<uint32_t>(round));
        // The state changes before the files are written, since WriteVersions is given it; side
        // A's changes are expected on B and side B's on A.
        state.Change(change.side_a, static_cast<uint32_t>(round));
        state.Change(change.side_b, static_cast<uint32_t>(round));
        if (!WriteChange(plan, change, state)) return;
        expected.to_b = change.side_a.size();
        expected.to_a = change.side_b.size();
      }
      log_ << "[sync] " << round << "/" << options_.repetitions << " "
           << SyncPhaseName(phase) << ":";
      for (size_t index : order) {
        SyncContender& contender = *contenders_[index];
        RunCell& cell = results_.Cell(phase, contender.name());
        // A longer seconds list tells the log whether this run succeeded.
        const size_t before = cell.seconds.size();
        RunOne(contender, expected, plan, state, &cell);
        log_ << " " << contender.name() << " "
             << (cell.seconds.size() > before
                     ? FormatSeconds(cell.seconds.back())
                     : std::string("failed"));
      }
      log_ << "\n" << std::flush;
    }
  }
  for (const auto& contender : contenders_) contender->Discard();
  out_ << "\n" << FormatSyncReport(results_) << std::flush;
}

MemoryPoint SyncBenchRun::RunMemory(uint32_t files) {
  MemoryPoint point;
  point.files = files;
  const DataSetPlan plan = PlanDataSet(SyncDataSet(files));
  log_ << "[memory] " << FormatCount(files) << " files\n" << std::flush;
  // Records the problem, marks the run failed and returns the point with it, so the caller still
  // gets its file count.
  auto fail = [&point, this](const std::string& problem) {
    point.problems.push_back(problem);
    failed_ = true;
    return point;
  };
  // Its own machine, whose two sides start in agreement.
  std::unique_ptr<SyncContender> korsync =
      NewKorSyncContender(work_, bin_folder_, "korsync-memory", processes_);
  std::string error;
  if (!korsync->Setup(&error)) return fail(error);
  // Both sides get the whole set and then round 1's change, so the timed run is a changed sync.
  if (!Fill(*korsync, plan, true)) return fail("the set was not written");
  SyncedState state(plan);
  const RoundChange change = ChooseRoundChange(plan, 1);
  state.Change(change.side_a, 1);
  state.Change(change.side_b, 1);
  if (!WriteVersions(plan, state, change.side_a, korsync->SideA(), &error) ||
      !WriteVersions(plan, state, change.side_b, korsync->SideB(), &error) ||
      !korsync->Prepare(SyncPhase::kChanged, &error)) {
    return fail(error);
  }
  flush_->Run();
  const fs::path peak_file = work_.root / "out" / "korsync.peak";
  ChildResult result = RunChild(
      processes_, WithPeakMemory(korsync->Commands().front(), peak_file));
  if (!result.succeeded()) {
    std::string why = FirstLine(ReadWholeFile(work_.Errors(korsync->name())));
    return fail("KorSync under GNU time: " + result.Failure() +
                (why.empty() ? "" : ": " + why));
  }
  std::string wrong = korsync->Check({.phase = SyncPhase::kChanged,
                                      .to_b = change.side_a.size(),
                                      .to_a = change.side_b.size()});
  if (wrong.empty()) wrong = CheckSyncedTree(plan, state, korsync->SideA());
  if (wrong.empty()) wrong = CheckSyncedTree(plan, state, korsync->SideB());
  // Discarded whether or not the check passed.
  korsync->Discard();
  if (!wrong.empty()) return fail(wrong);
  // GNU time's %M: the peak resident size in KiB.
  const std::string text = FirstLine(ReadWholeFile(peak_file));
  uint64_t kib = 0;
  auto [end, code] =
      std::from_chars(text.data(), text.data() + text.size(), kib);
  // The whole line must be a nonzero count.
  if (code != std::errc() || end != text.data() + text.size() || kib == 0) {
    return fail("GNU time wrote no peak size (\"" + text + "\")");
  }
  // 1024 bytes per KiB: 51200 gives 52,428,800.
  point.peak_bytes = kib * 1024;
  return point;
}

}  // namespace korvex::bench
