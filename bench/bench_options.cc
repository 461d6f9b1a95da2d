#include "bench/bench_options.h"

#include <algorithm>
#include <charconv>
#include <iterator>

namespace korvex::bench {
namespace {

constexpr int kMaxRepetitions = 1000;

// A comma-separated list of names, each one of `known`, returned in the
// order of `known`.
template <size_t N>
bool ParseNames(const std::string& text, const char* const (&known)[N],
                const std::string& option, std::vector<std::string>* names,
                std::string* error) {
  std::vector<std::string> given;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string name = text.substr(start, comma - start);
    if (std::find(std::begin(known), std::end(known), name) ==
        std::end(known)) {
      std::string choices;
      for (const char* k : known)
        choices += (choices.empty() ? "" : ", ") + std::string(k);
      *error = option + ": unknown name \"" + name + "\" (choose from " +
               choices + ")";
      return false;
    }
    given.push_back(std::move(name));
    start = comma + 1;
  }
  names->clear();
  for (const char* k : known) {
    if (std::find(given.begin(), given.end(), k) != given.end()) {
      names->push_back(k);
    }
  }
  return true;
}

}  // namespace

bool ParseBenchOptions(const std::vector<std::string>& arguments,
                       BenchOptions* options, std::string* error) {
  *options = BenchOptions{};
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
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
    } else if (argument == "--reps") {
      if (!value(&text)) return false;
      int reps = 0;
      auto [end, code] =
          std::from_chars(text.data(), text.data() + text.size(), reps);
      if (code != std::errc() || end != text.data() + text.size() || reps < 1 ||
          reps > kMaxRepetitions) {
        *error = "--reps: \"" + text + "\" is not a number from 1 to " +
                 std::to_string(kMaxRepetitions);
        return false;
      }
      options->repetitions = reps;
    } else if (argument == "--dir") {
      if (!value(&options->folder)) return false;
      if (options->folder.empty()) {
        *error = "--dir needs a folder";
        return false;
      }
    } else if (argument == "--sets") {
      if (!value(&text) ||
          !ParseNames(text, kAllSets, "--sets", &options->sets, error)) {
        return false;
      }
    } else if (argument == "--tools") {
      if (!value(&text) ||
          !ParseNames(text, kAllTools, "--tools", &options->tools, error)) {
        return false;
      }
    } else if (argument == "--driver") {
      if (!value(&options->driver)) return false;
    } else {
      *error = "unknown option \"" + argument + "\"";
      return false;
    }
  }
  return true;
}

std::string BenchUsage() {
  return R"(Usage: korvex-bench [--quick] [--reps N] [--dir D] [options]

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

Exit code: 0 when every run succeeded, 1 when a run failed or the engine
copied other files than expected, 2 for a bad command line.
)";
}

}  // namespace korvex::bench
