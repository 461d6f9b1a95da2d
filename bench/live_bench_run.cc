/*
 * Drives the live-sync benchmark. Run makes a work folder, checks that the inotifywait observer
 * can run and starts each requested contender; then, for each round, it runs a burst, that round's
 * share of the single changes and the saves on every runner in a rotated order. Each Runner pairs
 * a contender with a PlacementObserver on its target and a pointer into results_.by_tool, where
 * its measurements go. StartAll must succeed before any round, since every measurement relies on
 * all folders being watched and the observer counting. Problems are printed or logged and set
 * failed_, which makes the exit code 1. Afterwards the contenders are stopped and the report
 * printed; outside quick runs, the time to start watching two large trees is then measured one
 * tool at a time.
 */
#include "bench/live_bench_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

#include "bench/child_run.h"
#include "bench/contender_start.h"
#include "bench/data_set_writer.h"
#include "bench/formatting.h"
#include "bench/proc_usage.h"
#include "bench/statistics.h"
#include "bench/sync_contenders.h"
#include "bench/sync_data.h"

namespace korvex::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A full burst is ten thousand new files in a hundred folders, a quick one a thousand. The
// single-change counts are totals over all rounds, not per round.
constexpr uint32_t kBurstFiles = 10'000;
constexpr uint32_t kQuickBurstFiles = 1'000;
constexpr uint32_t kBurstFolders = 100;
constexpr int kSingleChanges = 20;
constexpr int kQuickSingleChanges = 3;
// A hundred files, each saved three times per round.
constexpr int kSavedFiles = 100;
constexpr int kSaves = 3;
constexpr uint64_t kSingleBytes = 8 * 1024;
// How often the observers' output is read while waiting.
constexpr auto kPollInterval = std::chrono::milliseconds(5);
// After the last copy, what a second copy of anything would still need.
constexpr double kSettleAfterQuiet = 2.0;
// The longest WaitWatching waits for a contender to watch and settle: fifteen minutes, which also
// has to cover the large trees of MeasureWatchSetup.
constexpr double kWatchTimeout = 900.0;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Each round's burst goes into its own top-level folder, so no round rewrites an earlier round's
// files.
std::string RoundFolder(int round) { return "burst" + std::to_string(round); }

// Zero-padded to three digits, such as saves/s007.txt.
std::string SavedName(int file) {
  char name[16];
  std::snprintf(name, sizeof name, "s%03d.txt", file);
  return std::string("saves/") + name;
}

// The line is repeated until the text reaches at least 2048 bytes. Because the line names the
// file, round and save, every save differs from the others and the last one can be checked on the
// target. Round 0, save 0 is the content written before the start.
std::string SaveContent(int file, int round, int save) {
  std::string line = "file " + std::to_string(file) + ", round " +
                     std::to_string(round) + ", save " + std::to_string(save) +
                     "\n";
  std::string text;
  while (text.size() < 2048) text += line;
  return text;
}

// Closing before the test makes a failed flush count as a failed write.
bool WriteText(const fs::path& path, const std::string& text,
               std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  out.close();
  if (!out) *error = "cannot write " + path.string();
  return static_cast<bool>(out);
}

// Small files of 1 to 16 KiB in kBurstFolders folders one level deep. The fixed seed gives the
// same plan on every run.
DataSetSpec BurstSet(uint32_t files) {
  return {.name = "burst",
          .small_files = files,
          .small_min_bytes = 1024,
          .small_max_bytes = 16 * 1024,
          .folders = kBurstFolders,
          .max_depth = 1,
          .seed = 13};
}

}  // namespace

LiveBenchRun::LiveBenchRun(BenchOptions options, fs::path bin_folder,
                           Processes& processes, std::ostream& out,
                           std::ostream& log)
    : options_(std::move(options)),
      bin_folder_(std::move(bin_folder)),
      processes_(processes),
      out_(out),
      log_(log) {}

// Covers runners still held when the object goes away; Run itself stops its runners and clears
// runners_ on its way out.
LiveBenchRun::~LiveBenchRun() {
  for (Runner& runner : runners_) {
    if (runner.observer) runner.observer->Stop();
    runner.contender->Stop();
  }
}

// A problem of the run as a whole goes to the results stream; a problem of one contender goes
// through the other overload.
void LiveBenchRun::Problem(const std::string& text) {
  out_ << "problem: " << text << "\n" << std::flush;
  failed_ = true;
}

// Kept in the contender's results so the report can show it, and logged as well. Both overloads
// make Run return 1.
void LiveBenchRun::Problem(Runner& runner, const std::string& text) {
  runner.results->problems.push_back(text);
  log_ << "[live] " << runner.contender->name() << ": " << text << "\n"
       << std::flush;
  failed_ = true;
}

// Any tool name other than korsync gets lsyncd, and only lsyncd receives max_delays.
std::unique_ptr<LiveContender> LiveBenchRun::NewContender(
    const std::string& tool, const std::string& folder, uint32_t max_delays) {
  if (tool == "korsync") {
    return NewKorSyncLiveContender(work_, bin_folder_, folder, processes_);
  }
  return NewLsyncdLiveContender(work_, folder, max_delays, processes_);
}

int LiveBenchRun::Run() {
  std::string error;
  if (!MakeWorkFolder(options_.folder, processes_.CurrentProcessId(), &work_,
                      &error)) {
    log_ << "korvex-bench: " << error << "\n";
    return 1;
  }
  const uint32_t files = options_.quick ? kQuickBurstFiles : kBurstFiles;
  const int singles = options_.quick ? kQuickSingleChanges : kSingleChanges;
  out_ << "korvex-bench --live: KorSync watching against lsyncd\n"
       << "work folder: " << work_.root.string()
       << (options_.keep ? " (kept)" : " (removed at the end)") << "\n"
       << options_.repetitions
       << (options_.repetitions == 1 ? " round" : " rounds")
       << ", interleaved (each in a rotated order); " << singles
       << " single changes over all rounds\n"
       << "hardware threads: " << std::thread::hardware_concurrency() << "\n"
       << std::flush;
  results_.quiet_seconds = kLiveQuietSeconds;
  results_.saves_files = kSavedFiles;
  const DataSetPlan burst = PlanDataSet(BurstSet(files));
  results_.burst_files = burst.files.size();
  results_.burst_folders = burst.folders.size();

  // lsyncd's maxDelays is set to twice the burst's file count.
  FindContenders(files * 2);
  // The rounds run only if at least one contender started and StartAll brought every runner to
  // watching, with its start-up copy checked. Otherwise Run goes straight to stopping.
  if (!runners_.empty() && StartAll(burst)) {
    int change = 0;
    for (int round = 1; round <= options_.repetitions; ++round) {
      // The offset changes with the round, so which contender goes first changes from round to
      // round.
      const std::vector<size_t> order =
          RotatedOrder(runners_.size(), static_cast<size_t>(round - 1));
      for (size_t index : order) Burst(runners_[index], burst, round);
      // This round's share of the single changes, alternating.
      const int until = singles * round / options_.repetitions;
      for (; change < until; ++change) {
        // Each change is made on every runner in turn before the next change begins.
        for (size_t index : order) SingleChange(runners_[index], change + 1);
      }
      for (size_t index : order) Saves(runners_[index], round);
    }
  }
  for (Runner& runner : runners_) {
    // Peak memory is read only for KorSync, and before Stop, while its process id still names the
    // running process.
    if (runner.contender->name() == "korsync") {
      runner.results->peak_bytes =
          PeakResidentBytes(runner.contender->Id()).value_or(0);
    }
    const Clock::time_point stopping = Clock::now();
    // The observer is dropped before its contender stops. Only the contender's stop is timed.
    runner.observer.reset();
    runner.contender->Stop();
    log_ << "[live] " << runner.contender->name() << " stopped in "
         << FormatSeconds(SecondsSince(stopping)) << "\n"
         << std::flush;
    runner.contender->Discard();
  }
  if (!runners_.empty()) {
    out_ << "\n" << FormatLiveReport(results_) << std::flush;
  }
  runners_.clear();

  // The watches of a large tree, one contender at a time: together they
  // could pass the host's watch limit. Writing and removing those trees
  // takes minutes: not in a quick run.
  if (!results_.tools.empty() && !options_.quick) {
    MeasureWatchSetup("20,000 files in 400 folders", SyncDataSet(20'000));
    MeasureWatchSetup(
        "100,000 folders",
        {.name = "folders", .folders = 100'000, .max_depth = 5, .seed = 17});
  }
  out_ << "\n" << FormatLiveTargets(results_) << std::flush;
  if (!options_.keep) RemoveWorkFolder(work_, log_);
  return failed_ ? 1 : 0;
}

// An inotifywait probe may exit with 0 or 1; any other result means nothing could count
// placements, so no contender is started.
void LiveBenchRun::FindContenders(uint32_t max_delays) {
  ChildResult observer = RunChild(
      processes_, PlacementObserver::Probe(work_.Output("inotifywait")));
  if (observer.exit_code != 0 && observer.exit_code != 1) {
    Problem("inotifywait (inotify-tools) is not there (" + observer.Failure() +
            "): nothing counts the copies");
    return;
  }
  for (const std::string& tool : options_.tools) {
    std::unique_ptr<LiveContender> contender =
        NewContender(tool, tool, max_delays);
    std::string problem;
    if (!StartContender(*contender, tool, work_.Output(tool), processes_, out_,
                        &problem)) {
      // A failed start with no problem text skips the tool without marking the run failed.
      if (!problem.empty()) Problem(problem);
      continue;
    }
    results_.tools.push_back(tool);
    // Creates the map entry now. Pointers to the entries are taken only after the loop, once
    // nothing more will be inserted.
    results_.by_tool[tool];
    runners_.push_back({.contender = std::move(contender)});
  }
  // The map is complete: its entries stay where they are.
  for (Runner& runner : runners_) {
    runner.results = &results_.by_tool[runner.contender->name()];
  }
  // Ratios are taken against KorSync as the first runner, so the note appears when there are no
  // runners or the first one is not korsync.
  if (runners_.empty() || runners_.front().contender->name() != "korsync") {
    out_ << "note: without KorSync there are no ratios\n";
  }
  out_ << std::flush;
}

// *seconds must be 0 on entry, because a zero value marks that the watching time has not been
// taken yet. The loop polls every 10 ms and fails when the process ends or when kWatchTimeout
// passes.
bool LiveBenchRun::WaitWatching(LiveContender& contender, double* seconds,
                                double* settled_seconds) {
  const Clock::time_point start = Clock::now();
  bool watching = false;
  // watching latches once it is true, so the loop then waits only for Settled.
  while (!(watching = watching || contender.Watching()) ||
         !contender.Settled()) {
    // Records the watching time on the first pass after watching began.
    if (watching && *seconds == 0) *seconds = SecondsSince(start);
    if (!contender.Running()) {
      Problem(contender.name() + " ended before it watched: " +
              FirstLine(ReadWholeFile(work_.Errors(contender.name()))));
      return false;
    }
    if (SecondsSince(start) > kWatchTimeout) {
      Problem(contender.name() + " did not watch within " +
              FormatSeconds(kWatchTimeout));
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *settled_seconds = SecondsSince(start);
  // If the contender was already watching and settled at the first check, no watching time was
  // recorded, so it takes the settled time.
  if (*seconds == 0) *seconds = *settled_seconds;
  return true;
}

// For each runner in turn, the PC folder first gets everything the rounds need: every round's
// burst folders, the single file, and the saved files with their round 0 content. Then the
// contender is started and must watch and settle, and the start-up copy must be on its target.
// Only then is the observer started, so the start-up placements lie before its counting. Any
// failure returns false at once, and the later runners are not started.
bool LiveBenchRun::StartAll(const DataSetPlan& burst) {
  log_ << "[live] starting";
  for (Runner& runner : runners_) {
    LiveContender& contender = *runner.contender;
    const fs::path pc = contender.PcFolder();
    std::string error;
    std::error_code code;
    // Every round's folder and every planned subfolder exist before the start, so each one is
    // watched when the burst writes into it.
    for (int round = 1; round <= options_.repetitions && !code; ++round) {
      fs::create_directories(pc / RoundFolder(round), code);
      for (const std::string& folder : burst.folders) {
        fs::create_directories(pc / RoundFolder(round) / folder, code);
      }
    }
    fs::create_directories(pc / "single", code);
    fs::create_directories(pc / "saves", code);
    // The single file starts with seed 1 at the base time. The changes later use other seeds and
    // later times.
    bool written =
        !code && WriteContentFile(pc / "single" / "one.bin", kSingleBytes, 1,
                                  DataSetBaseTime(), &error);
    for (int file = 0; written && file < kSavedFiles; ++file) {
      written =
          WriteText(pc / SavedName(file), SaveContent(file, 0, 0), &error);
    }
    if (!written) {
      Problem(contender.name() + ": " +
              (code ? "cannot make the folders: " + code.message() : error));
      return false;
    }
    double seconds = 0;
    double settled = 0;
    if (!contender.Start(&error)) {
      Problem(error);
      return false;
    }
    if (!WaitWatching(contender, &seconds, &settled)) return false;
    log_ << " " << contender.name() << " watches after "
         << FormatSeconds(seconds) << " (settled after "
         << FormatSeconds(settled) << ")" << std::flush;
    // Everything the rounds need is on the target before they begin.
    const fs::path target = contender.Target();
    // The last round's last folder and the last saved file, holding its round 0 content, stand for
    // the whole start-up copy.
    if (!fs::is_directory(target / RoundFolder(options_.repetitions) /
                          burst.folders.back()) ||
        ReadWholeFile(target / SavedName(kSavedFiles - 1)) !=
            SaveContent(kSavedFiles - 1, 0, 0)) {
      Problem(contender.name() + ": the start-up copy is not on the target");
      return false;
    }
    // Its output goes to out/<name>.placed in the work folder, with errors beside it.
    runner.observer = std::make_unique<PlacementObserver>(
        processes_, target, work_.root / "out" / (contender.name() + ".placed"),
        work_.root / "out" / (contender.name() + ".placed.err"));
    if (!runner.observer->Start(&error)) {
      Problem(contender.name() + ": " + error);
      return false;
    }
  }
  log_ << "\n" << std::flush;
  return true;
}

// Polls the observer before each test, so done always sees current counts; done runs at least
// once. The wait gives up when the time is over or the contender has ended.
bool LiveBenchRun::WaitFor(Runner& runner, const std::function<bool()>& done,
                           double timeout_s) {
  const Clock::time_point start = Clock::now();
  for (;;) {
    runner.observer->Poll();
    if (done()) return true;
    if (SecondsSince(start) > timeout_s || !runner.contender->Running()) {
      return false;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
}

// The 30 s loop bounds the wait for child processes.
void LiveBenchRun::Settle(Runner& runner) {
  std::this_thread::sleep_for(
      std::chrono::duration<double>(kLiveQuietSeconds + kSettleAfterQuiet));
  // lsyncd's rsync counts once lsyncd has waited for it.
  const Clock::time_point start = Clock::now();
  while (HasChildren(runner.contender->Id()) && SecondsSince(start) < 30) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  runner.observer->Poll();
}

// Writes every planned file into the round's folder, then waits until the observer has seen each
// path placed. The time runs from the end of writing, less the quiet time. After Settle it counts
// all placements, keeps the most copies of any one file and checks the target tree against the
// plan. Only a correct tree keeps its time, copies per file and CPU seconds.
void LiveBenchRun::Burst(Runner& runner, const DataSetPlan& plan, int round) {
  LiveContender& contender = *runner.contender;
  const std::string folder = RoundFolder(round);
  const fs::path pc = contender.PcFolder() / folder;
  // CPU time is read before writing so the figure covers the contender's handling of the whole
  // burst. If either read fails, no CPU figure is kept.
  const std::optional<double> cpu_before = CpuSeconds(contender.Id());
  std::string error;
  for (const PlannedFile& file : plan.files) {
    if (!WriteContentFile(pc / file.path, file.size, file.content_seed,
                          DataSetBaseTime(), &error)) {
      Problem(runner, "burst " + std::to_string(round) + ": " + error);
      return;
    }
  }
  const Clock::time_point written = Clock::now();
  std::vector<std::string> paths;
  paths.reserve(plan.files.size());
  for (const PlannedFile& file : plan.files) {
    paths.push_back(folder + "/" + file.path);
  }
  size_t arrived = 0;  // the paths before it have all arrived
  const bool complete = WaitFor(
      runner,
      [&] {
        // Resumes from the first path not yet seen instead of rechecking all paths on every poll.
        while (arrived < paths.size() &&
               runner.observer->Placed(paths[arrived]) > 0) {
          ++arrived;
        }
        return arrived == paths.size();
      },
      120.0 + static_cast<double>(paths.size()) / 20.0);
  // Taken before the completeness check and Settle, so neither is part of the time.
  const double seconds = SecondsSince(written) - kLiveQuietSeconds;
  if (!complete) {
    Problem(runner, "burst " + std::to_string(round) + ": " +
                        std::to_string(paths.size() - arrived) +
                        " files did not arrive");
    return;
  }
  Settle(runner);
  const std::optional<double> cpu_after = CpuSeconds(contender.Id());
  uint64_t copies = 0;
  for (const std::string& path : paths) {
    const int placed = runner.observer->Placed(path);
    copies += static_cast<uint64_t>(placed);
    runner.results->burst_most_copies =
        std::max(runner.results->burst_most_copies, placed);
  }
  // Checks the round's folder on the target against the plan's synced state; a non-empty text
  // describes what is wrong.
  std::string wrong =
      CheckSyncedTree(plan, SyncedState(plan), contender.Target() / folder);
  log_ << "[live] " << round << "/" << options_.repetitions << " burst "
       << contender.name() << " " << FormatSeconds(seconds)
       << " after the quiet time, "
       << static_cast<double>(copies) / static_cast<double>(paths.size())
       << " copies per file\n"
       << std::flush;
  if (!wrong.empty()) {
    Problem(runner, "burst " + std::to_string(round) + ": " + wrong);
    return;
  }
  runner.results->burst_seconds.push_back(seconds);
  runner.results->burst_copies.push_back(static_cast<double>(copies) /
                                         static_cast<double>(paths.size()));
  if (cpu_before && cpu_after) {
    runner.results->burst_cpu_seconds.push_back(*cpu_after - *cpu_before);
  }
}

// Rewrites single/one.bin and waits for one more placement than before. Then it waits up to 30 s
// for the target to hold the same bytes as the PC file.
void LiveBenchRun::SingleChange(Runner& runner, int change) {
  LiveContender& contender = *runner.contender;
  const std::string path = "single/one.bin";
  const int before = runner.observer->Placed(path);
  std::string error;
  if (!WriteContentFile(contender.PcFolder() / path, kSingleBytes,
                        MixSeed(static_cast<uint64_t>(change), 0x51),
                        DataSetBaseTime() + kChangeStep * change, &error)) {
    Problem(runner, "single change: " + error);
    return;
  }
  const Clock::time_point written = Clock::now();
  const bool placed = WaitFor(
      runner, [&] { return runner.observer->Placed(path) > before; }, 60.0);
  // Taken once the placement is seen, before the content check.
  const double seconds = SecondsSince(written) - kLiveQuietSeconds;
  // The bytes actually written are read back, and the target is compared with them.
  const std::string expected = ReadWholeFile(contender.PcFolder() / path);
  if (!placed ||
      !WaitFor(
          runner,
          [&] { return ReadWholeFile(contender.Target() / path) == expected; },
          30.0)) {
    Problem(runner,
            "single change " + std::to_string(change) +
                (placed ? ": the copy holds other bytes" : ": did not arrive"));
    return;
  }
  runner.results->single_seconds.push_back(seconds);
  // Lets a late second copy land before the next change is timed.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  runner.observer->Poll();
}

// Records each file's placement count, saves every file kSaves times, and then waits until each
// file has a new placement and its target copy holds the last save. After Settle it counts the
// copies and checks that the target's saves folder holds exactly kSavedFiles names.
void LiveBenchRun::Saves(Runner& runner, int round) {
  LiveContender& contender = *runner.contender;
  std::vector<int> before(kSavedFiles);
  for (int file = 0; file < kSavedFiles; ++file) {
    before[static_cast<size_t>(file)] =
        runner.observer->Placed(SavedName(file));
  }
  std::string error;
  // As an editor saves: the whole text into a temporary beside the file,
  // then renamed over it.
  for (int file = 0; file < kSavedFiles; ++file) {
    const fs::path saved = contender.PcFolder() / SavedName(file);
    // The temporary sits in the same folder as the file, so the rename replaces the file.
    const fs::path temporary = saved.string() + ".tmp";
    for (int save = 1; save <= kSaves; ++save) {
      std::error_code code;
      if (!WriteText(temporary, SaveContent(file, round, save), &error)) {
        Problem(runner, "saves: " + error);
        return;
      }
      fs::rename(temporary, saved, code);
      if (code) {
        Problem(runner, "saves: cannot rename " + temporary.string() + ": " +
                            code.message());
        return;
      }
    }
  }
  // All saves of one file come back to back. A copy of an earlier save fails the content test
  // until the last save lands.
  auto all_there = [&] {
    for (int file = 0; file < kSavedFiles; ++file) {
      if (runner.observer->Placed(SavedName(file)) <=
              before[static_cast<size_t>(file)] ||
          ReadWholeFile(contender.Target() / SavedName(file)) !=
              SaveContent(file, round, kSaves)) {
        return false;
      }
    }
    return true;
  };
  if (!WaitFor(runner, all_there, 120.0)) {
    Problem(runner, "saves " + std::to_string(round) +
                        ": not every file arrived with its last save");
    return;
  }
  Settle(runner);
  // The difference from the counts taken before the saves. 100 files with 150 new placements give
  // 1.5 copies per file.
  int copies = 0;
  for (int file = 0; file < kSavedFiles; ++file) {
    copies += runner.observer->Placed(SavedName(file)) -
              before[static_cast<size_t>(file)];
  }
  // Nothing but the saved files: no temporary left on the target.
  size_t names = 0;
  std::error_code code;
  // A listing error ends the loop and is reported like a wrong count.
  for (auto it = fs::directory_iterator(contender.Target() / "saves", code);
       !code && it != fs::directory_iterator(); it.increment(code)) {
    ++names;
  }
  if (code || names != static_cast<size_t>(kSavedFiles)) {
    Problem(runner, "saves " + std::to_string(round) + ": the target holds " +
                        std::to_string(names) + " names, not " +
                        std::to_string(kSavedFiles));
    return;
  }
  const double per_file = copies / static_cast<double>(kSavedFiles);
  runner.results->saves_copies.push_back(per_file);
  log_ << "[live] " << round << "/" << options_.repetitions << " saves "
       << contender.name() << " " << per_file << " copies per file\n"
       << std::flush;
}

// For each tool that took part, a fresh contender gets a folder named <tool>-watch, with the same
// tree written on both its PC folder and its target. Its times to watching and to settled are then
// measured, one contender at a time. A settled time is kept only when it is later than the
// watching time. A tool whose setup or start fails is reported and skipped.
void LiveBenchRun::MeasureWatchSetup(const std::string& tree,
                                     const DataSetSpec& spec) {
  WatchSetup setup{.tree = tree};
  const DataSetPlan plan = PlanDataSet(spec);
  for (const std::string& tool : results_.tools) {
    log_ << "[live] start to watching, " << tree << ": " << tool << "\n"
         << std::flush;
    std::unique_ptr<LiveContender> contender =
        NewContender(tool, tool + "-watch", 1000);
    std::string error;
    // Both sides agree: the start-up copies nothing.
    if (!contender->Setup(&error) ||
        !WriteDataSet(plan, contender->PcFolder(), &error) ||
        !WriteDataSet(plan, contender->Target(), &error) ||
        !contender->Start(&error)) {
      Problem(tool + ": " + error);
      contender->Discard();
      continue;
    }
    double seconds = 0;
    double settled = 0;
    // A contender that never watches leaves no entry for its tool; WaitWatching has already
    // reported the problem.
    if (WaitWatching(*contender, &seconds, &settled)) {
      setup.seconds[tool] = seconds;
      if (settled > seconds) setup.settled_seconds[tool] = settled;
    }
    contender->Stop();
    contender->Discard();
  }
  out_ << FormatWatchSetup(setup) << std::flush;
  results_.watch_setups.push_back(std::move(setup));
}

}  // namespace korvex::bench
