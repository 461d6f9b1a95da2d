/*
 * Turns the SyncResults of the two-way sync benchmark into three plain-text sections. The first is
 * a table with one row per phase and tool. The second lists peak memory by file count, and the
 * third gives target lines that judge korsync against unison. Each section looks cells up by phase
 * and tool through SyncResults::Find and takes medians of the recorded seconds, so a missing cell
 * or a sample without a median prints as a gap rather than a number. The three functions share no
 * state and can be called in any order.
 */
#include "bench/sync_report.h"

#include <cstdio>
#include <optional>

#include "bench/formatting.h"
#include "bench/statistics.h"

namespace korvex::bench {
namespace {

// The tool whose medians are the numerators of every ratio; rows for it get empty ratio columns,
// and it must appear under this exact name in results.tools and the cells.
constexpr char kSubject[] = "korsync";

// Lays out one row in fixed-width columns, phase and tool left-aligned and the rest right-aligned,
// so the header and data rows line up; a field wider than its column pushes later ones right, and
// snprintf cuts a line past 255 characters.
std::string Row(const std::string& phase, const std::string& tool,
                const std::string& median, const std::string& runs,
                const std::string& durable, const std::string& ratio,
                const std::string& durable_ratio) {
  char line[256];
  std::snprintf(line, sizeof line, "%-15s %-8s %10s %6s %10s %13s %11s",
                phase.c_str(), tool.c_str(), median.c_str(), runs.c_str(),
                durable.c_str(), ratio.c_str(), durable_ratio.c_str());
  // Empty last columns, as on korsync's own row, leave trailing padding; it is stripped so each
  // line ends at its last visible character.
  std::string text = line;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + "\n";
}

// The median of one phase and tool, timed plain or with the flush after the run; nullopt when the
// tool has no cell for that phase, otherwise whatever Median gives for that sample list.
std::optional<double> MedianOf(const SyncResults& results, SyncPhase phase,
                               const std::string& tool, bool durable) {
  const RunCell* cell = results.Find(phase, tool);
  if (cell == nullptr) return std::nullopt;
  return Median(durable ? cell->durable_seconds : cell->seconds);
}

}  // namespace

// Emits a heading, a line describing a round and the column header, then rows grouped by phase in
// kSyncPhases order and, within a phase, by the order of results.tools.
std::string FormatSyncReport(const SyncResults& results) {
  std::string text = "== two-way sync: " + DescribeDataSet(results.spec) +
                     "; " + FormatCount(results.file_count) + " files, " +
                     FormatBytes(results.total_bytes) + " ==\n";
  text += "a round rewrites " + FormatCount(results.changed_per_side) +
          " files on each side (different files; new content, same size, "
          "last-write time 5 s later)\n";
  text += Row("phase", "tool", "median", "runs", "+flush", "korsync/peer",
              "same +flush");
  std::vector<std::string> problems;
  // The subject's medians are taken once per phase, before the tool loop, so every peer row of
  // that phase divides by the same korsync numbers.
  for (SyncPhase phase : kSyncPhases) {
    const std::optional<double> subject =
        MedianOf(results, phase, kSubject, false);
    const std::optional<double> subject_durable =
        MedianOf(results, phase, kSubject, true);
    for (const std::string& tool : results.tools) {
      const RunCell* cell = results.Find(phase, tool);
      // A tool that never ran this phase gets no row at all, unlike a cell whose runs all failed,
      // which prints "failed".
      if (cell == nullptr) continue;
      const std::optional<double> median = Median(cell->seconds);
      const std::optional<double> durable = Median(cell->durable_seconds);
      const bool peer = tool != kSubject;
      // The runs column shows successful timings over attempts, e.g. 4/5 when one of five attempts
      // gave no time; the ratio columns stay empty on korsync's own row.
      text += Row(SyncPhaseName(phase), tool,
                  median ? FormatSeconds(*median) : "failed",
                  std::to_string(cell->seconds.size()) + "/" +
                      std::to_string(cell->attempts),
                  durable ? FormatSeconds(*durable) : "-",
                  peer ? FormatRatio(subject, median) : "",
                  peer ? FormatRatio(subject_durable, durable) : "");
      for (const std::string& problem : cell->problems) {
        problems.push_back(tool + ", " + SyncPhaseName(phase) + ": " + problem);
      }
    }
  }
  // Problems are printed only after the whole table, each prefixed by tool and phase, in the order
  // the rows met them.
  for (const std::string& problem : problems) {
    text += "problem: " + problem + "\n";
  }
  return text;
}

// One line per point in the given order; a peak of 0 reads as not measured, and each point's
// problems follow its line.
std::string FormatSyncMemory(const std::vector<MemoryPoint>& memory) {
  std::string text =
      "== memory: KorSync's peak resident size in a changed pass ==\n";
  for (const MemoryPoint& point : memory) {
    text += FormatCount(point.files) + " files: " +
            (point.peak_bytes > 0 ? FormatBytes(point.peak_bytes)
                                  : std::string("not measured")) +
            "\n";
    for (const std::string& problem : point.problems) {
      text +=
          "problem: " + FormatCount(point.files) + " files: " + problem + "\n";
    }
  }
  return text;
}

std::string FormatSyncTargets(const SyncResults& results) {
  std::string text = "== targets ==\n";
  // Builds one target line comparing korsync to unison for a phase. Judged lines are marked met or
  // missed against kSyncTargetRatio and add whether kSyncAimRatio was reached; other lines are
  // info only. For example, korsync at 3.0 s against unison at 4.0 s gives 0.75: met, aim not
  // reached.
  auto ratio_line = [&](SyncPhase phase, bool judged) {
    const std::optional<double> subject =
        MedianOf(results, phase, kSubject, false);
    const std::optional<double> unison =
        MedianOf(results, phase, "unison", false);
    const std::string what = std::string(SyncPhaseName(phase)) +
                             (judged ? " in no more time than unison" : "");
    // A unison median that is not above zero cannot be a divisor, so it reads as not measured,
    // like a missing one.
    if (!subject || !unison || !(*unison > 0)) {
      return "  [n/a]     " + what + ": not measured\n";
    }
    const double ratio = *subject / *unison;
    std::string measured = "korsync/unison " + FormatRatio(subject, unison);
    if (!judged) return "  [info]    " + what + ": " + measured + "\n";
    char aim[64];
    std::snprintf(aim, sizeof aim, " (aim %.2f: %s)", kSyncAimRatio,
                  ratio <= kSyncAimRatio ? "reached" : "not reached");
    return std::string(ratio <= kSyncTargetRatio ? "  [met]     "
                                                 : "  [missed]  ") +
           what + ": " + measured + aim + "\n";
  };
  text += ratio_line(SyncPhase::kChanged, true);
  text += ratio_line(SyncPhase::kUnchanged, true);
  // The first pass is reported for information only and never judged.
  text += ratio_line(SyncPhase::kFirst, false);
  const MemoryPoint* fewest = nullptr;
  const MemoryPoint* most = nullptr;
  // Picks the measured points with the fewest and the most files; points with a peak of 0 were not
  // measured and are skipped.
  for (const MemoryPoint& point : results.memory) {
    if (point.peak_bytes == 0) continue;
    if (fewest == nullptr || point.files < fewest->files) fewest = &point;
    if (most == nullptr || point.files > most->files) most = &point;
  }
  const std::string what = "peak memory of a changed pass";
  // A growth figure needs two measured points with different file counts; fewest equals most when
  // only one was measured or all share one file count.
  if (fewest == nullptr || fewest == most) {
    text += "  [n/a]     " + what + ": not measured\n";
  } else {
    char measured[160];
    // For example, 40 MB at 10000 files and 100 MB at 50000 files prints x2.50 for x5.0 the files.
    std::snprintf(
        measured, sizeof measured,
        "%s at %s files, %s at %s files (x%.2f for x%.1f the files)",
        FormatBytes(fewest->peak_bytes).c_str(),
        FormatCount(fewest->files).c_str(),
        FormatBytes(most->peak_bytes).c_str(), FormatCount(most->files).c_str(),
        static_cast<double>(most->peak_bytes) /
            static_cast<double>(fewest->peak_bytes),
        static_cast<double>(most->files) / static_cast<double>(fewest->files));
    text += "  [info]    " + what + ": " + measured + "\n";
  }
  return text;
}

}  // namespace korvex::bench
