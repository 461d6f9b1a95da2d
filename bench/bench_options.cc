/*
 * Turns the benchmark's command-line words into BenchOptions and provides its help text.
 * ParseBenchOptions resets the options and reads the arguments in order, storing flags and values
 * as it goes but keeping --tools as raw text. After the loop it checks the scenario choice
 * (--sync, --live or neither), fills the tool list for that scenario and validates --tools against
 * it. It then rejects options that do not go with the scenario. Every failure puts a message in
 * error and returns false, and the options may be partly filled by then.
 */
#include "bench/bench_options.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace korvex::bench {
namespace {

constexpr int kMaxRepetitions = 1000;
constexpr uint32_t kMaxSyncFiles = 10'000'000;

// A whole number from `low` to `high`.
template <typename Number>
bool ParseNumber(const std::string& text, Number low, Number high,
                 Number* number) {
  // Number must be deduced alike from low, high and the target, so the parse runs in the target's
  // type. A value beyond that type's range fails here before the bounds are compared.
  auto [end, code] =
      std::from_chars(text.data(), text.data() + text.size(), *number);
  // Leading spaces, a plus sign or any trailing character make the text fail, because end must
  // reach the text's end. For a signed Number, "-3" parses and then fails the low bound.
  return code == std::errc() && end == text.data() + text.size() &&
         *number >= low && *number <= high;
}

// A comma-separated list of names, each one of `known`, returned in the
// order of `known`.
template <size_t N>
bool ParseNames(const std::string& text, const char* const (&known)[N],
                const std::string& option, std::vector<std::string>* names,
                std::string* error) {
  std::vector<std::string> given;
  size_t start = 0;
  // The loop runs while start <= size, so an empty text, a trailing comma or "a,,b" yields an
  // empty name. That name fails the lookup unless known holds one.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string name = text.substr(start, comma - start);
    if (std::find(std::begin(known), std::end(known), name) ==
        std::end(known)) {
      // Lists every known name in the message, so the user sees the valid choices.
      std::string choices;
      for (const char* k : known)
        choices += (choices.empty() ? "" : ", ") + std::string(k);
      *error = option + ": unknown name \"" + name + "\" (choose from " +
               choices + ")";
      return false;
    }
    // A name given twice is kept twice here, and the rebuild below folds it to one.
    given.push_back(std::move(name));
    start = comma + 1;
  }
  // names is cleared only after every name has passed, so on error it keeps its earlier list. With
  // known {a, b, c}, the text "c,a,c" gives a, c: the order of known, each name once.
  names->clear();
  for (const char* k : known) {
    if (std::find(given.begin(), given.end(), k) != given.end()) {
      names->push_back(k);
    }
  }
  return true;
}

}  // namespace

// --help does not stop parsing, so a later unknown option or bad value still fails the call.
bool ParseBenchOptions(const std::vector<std::string>& arguments,
                       BenchOptions* options, std::string* error) {
  *options = BenchOptions{};
  // Records an explicit --reps, so that --quick lowers repetitions to one only when no count was
  // given.
  bool repetitions_given = false;
  // Which --tools names are valid depends on --sync or --live, and those may come later on the
  // line, so the text is checked after the loop.
  std::string tools;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    // Takes the next argument as this option's value and moves i past it, so that value is never
    // read as an option. "--dir --keep" therefore makes "--keep" the folder. At the end of the
    // list it sets a message and fails.
    auto value = [&](std::string* out) {
      if (i + 1 >= arguments.size()) {
        *error = argument + " needs a value";
        return false;
      }
      *out = arguments[++i];
      return true;
    };
    std::string text;
    if (argument == "--help" || argument == "-h") {
      options->help = true;
    } else if (argument == "--quick") {
      options->quick = true;
    } else if (argument == "--keep") {
      options->keep = true;
    } else if (argument == "--in-process") {
      options->in_process = true;
    } else if (argument == "--syscalls") {
      options->syscalls = true;
    } else if (argument == "--sync") {
      options->sync = true;
    } else if (argument == "--live") {
      options->live = true;
    } else if (argument == "--no-memory") {
      // --no-memory clears sync_memory under any scenario, and nothing here ties it to --sync.
      options->sync_memory = false;
    } else if (argument == "--reps") {
      // A repeated --reps simply overwrites the earlier count.
      if (!value(&text)) return false;
      if (!ParseNumber(text, 1, kMaxRepetitions, &options->repetitions)) {
        *error = "--reps: \"" + text + "\" is not a number from 1 to " +
                 std::to_string(kMaxRepetitions);
        return false;
      }
      repetitions_given = true;
    } else if (argument == "--files") {
      if (!value(&text)) return false;
      // The explicit uint32_t is needed because 2 is an int and kMaxSyncFiles a uint32_t, which
      // would give Number two conflicting deductions.
      if (!ParseNumber<uint32_t>(text, 2, kMaxSyncFiles, &options->files)) {
        *error = "--files: \"" + text + "\" is not a number from 2 to " +
                 std::to_string(kMaxSyncFiles);
        return false;
      }
    } else if (argument == "--dir") {
      if (!value(&options->folder)) return false;
      // Only an empty --dir value is refused, and the folder itself is not looked at.
      if (options->folder.empty()) {
        *error = "--dir needs a folder";
        return false;
      }
    } else if (argument == "--sets") {
      // ParseNames reports its own error, while a missing value gets the message from value.
      if (!value(&text) ||
          !ParseNames(text, kAllSets, "--sets", &options->sets, error)) {
        return false;
      }
    } else if (argument == "--tools") {
      // Checked once the scenario is known.
      if (!value(&tools)) return false;
    } else if (argument == "--driver") {
      // --driver takes any text, an empty one too.
      if (!value(&options->driver)) return false;
    } else {
      *error = "unknown option \"" + argument + "\"";
      return false;
    }
  }
  // These checks come after the loop, so the order of options on the line does not matter.
  if (options->sync && options->live) {
    *error = "--sync and --live are two scenarios: choose one";
    return false;
  }
  // With --live or --sync, the tool list starts as that scenario's full list, and a given --tools
  // narrows it to the named tools in the scenario's order. With neither scenario, tools keeps its
  // reset value unless --tools names some of kAllTools.
  if (options->live) {
    options->tools.assign(std::begin(kAllLiveTools), std::end(kAllLiveTools));
    if (!tools.empty() &&
        !ParseNames(tools, kAllLiveTools, "--tools", &options->tools, error)) {
      return false;
    }
    // Here and under --sync, --quick sets one repetition only when --reps was not given. In the
    // default scenario, --quick does not change repetitions here.
    if (options->quick && !repetitions_given) options->repetitions = 1;
  } else if (options->sync) {
    options->tools.assign(std::begin(kAllSyncTools), std::end(kAllSyncTools));
    if (!tools.empty() &&
        !ParseNames(tools, kAllSyncTools, "--tools", &options->tools, error)) {
      return false;
    }
    if (options->quick && !repetitions_given) options->repetitions = 1;
  } else if (!tools.empty() &&
             !ParseNames(tools, kAllTools, "--tools", &options->tools, error)) {
    return false;
  }
  // A --files value only passes ParseNumber from 2 up, so any given value is nonzero and is
  // refused here without --sync.
  if (options->files != 0 && !options->sync) {
    *error = "--files goes with --sync";
    return false;
  }
  return true;
}

// The benchmark's help text. Its option names are the ones ParseBenchOptions compares against.
std::string BenchUsage() {
  return R"(Usage: korvex-bench [--quick] [--reps N] [--dir D] [options]
       korvex-bench --sync [--quick] [--reps N] [--files N] [options]
       korvex-bench --live [--quick] [--reps N] [options]

Times the backup engine against rsync -a, cp -a and unison on the same
generated data, interleaved, and prints the median of each and the ratio
engine/peer:
  small   20,000 files of 1 to 16 KiB in 400 folders up to 5 levels deep
  large   8 files of 128 MiB
  mixed   5,000 small files and 4 files of 64 MiB
For each set: a full backup into an empty destination, a re-run with
nothing changed, and a re-run after 1% of the files changed.
  memory  the engine's peak memory at 20,000 and at 100,000 files

Options:
  --quick          a small variant of every set (seconds, not minutes)
  --reps N         repetitions of each run (default 5); medians over them
  --dir D          make the work folder inside D (default: the temporary
                   folder); it is removed at the end
  --keep           keep the work folder
  --sets LIST      comma-separated: small,large,mixed,memory (default all)
  --tools LIST     comma-separated: engine,rsync,cp,unison (default all);
                   a tool that is not installed is skipped with a note
  --in-process     time the engine through its driver instead of through
                   KorBackServiceInt and korback backup --wait (the
                   service runs on a private message bus of its own)
  --syscalls       instead of timing, count the system calls (a full
                   strace -f) per new file and per unchanged file of the engine
                   driver and of rsync -a on the small set (--quick: its
                   quick variant), side by side
  --driver PATH    the engine driver (default: korvex-backup-driver beside
                   this program); it always measures the peak memory
  --help           this text

Two-way sync (--sync): KorSync against unison and rsync run both ways, on
a PC folder and its copy on a simulated drive (the peers: two replicas)
that start from 20,000 files of 1 to 16 KiB in 400 folders up to 5 levels
deep. Each round times, interleaved, a first pass into an empty drive, a
changed pass after 1% of the files changed on each side (different files,
last-write times 5 s later) and an unchanged pass; every result is
checked (both sides hold every file with its size, time and bytes; a
failed check fails the benchmark). Then KorSync's peak memory in a changed
pass at the set's size and at five times it.
  --sync           run this scenario instead of the backup sets
  --files N        files of the set (default 20,000; with --quick 1,000);
                   one folder per 50 files
  --no-memory      leave out the peak memory runs
  --tools LIST     with --sync: korsync,unison,rsync (default all)
  --quick          with --sync: 1,000 files and one round (unless --reps)

Live sync (--live): KorSync on status "1" (watching after its start-up
pass) against lsyncd (default.rsync, delay = KorSync's quiet time of
SyncWaitTime + 1 s = 3 s, maxDelays above the burst), each watching its own
copy of the same PC folder, with an inotify observer (inotifywait) on each
target that counts the files put in place. Each round, interleaved:
  burst    10,000 new files of 1 to 16 KiB in 100 folders, written as fast
           as possible: copies per file, the time from the last write to
           the last file in place minus the quiet time, the CPU time of
           the syncing process and its children, KorSync's peak memory
  single   one file rewritten (20 times over all rounds): the time from
           the write to the copy in place minus the quiet time
  saves    100 files, each saved three times through a temporary and a
           rename: copies per file
Every copy is checked (size, time and bytes); a failed check fails the
benchmark. Then the time from start to watching over 20,000 files in 400
folders and over 100,000 folders, both sides already alike (not with
--quick).
  --live           run this scenario
  --tools LIST     with --live: korsync,lsyncd (default both)
  --quick          with --live: 1,000 files in the burst, 3 single changes,
                   one round (unless --reps), no large trees

Exit code: 0 when every run succeeded, 1 when a run failed or the engine
copied other files than expected, 2 for a bad command line.
)";
}

}  // namespace korvex::bench
