/*
 * Formats the copy benchmark's results: per data set a table of each phase and tool with median
 * time, recorded runs against attempts, throughput, peak memory and ratios to the engine; the
 * engine's peak memory by number of files; and a list of targets marked met, missed or n/a.
 * MedianOf and DurableMedianOf accept a null set and give none for a missing set or cell, so the
 * reports print "-" or "not measured" instead of failing. RatioTarget and the two inline targets
 * in FormatTargets turn those medians into TargetLine verdicts.
 */
#include "bench/report.h"

#include <cstdio>
#include <optional>

#include "bench/formatting.h"
#include "bench/statistics.h"

namespace korvex::bench {
namespace {

// Fixed column widths keep the header and every row aligned; snprintf cuts a line that would pass
// 255 characters.
std::string Row(const std::string& phase, const std::string& tool,
                const std::string& median, const std::string& runs,
                const std::string& throughput, const std::string& peak,
                const std::string& ratio, const std::string& durable,
                const std::string& durable_ratio) {
  char line[256];
  std::snprintf(line, sizeof line,
                "%-19s %-7s %10s %6s %13s %10s %11s %10s %11s", phase.c_str(),
                tool.c_str(), median.c_str(), runs.c_str(), throughput.c_str(),
                peak.c_str(), ratio.c_str(), durable.c_str(),
                durable_ratio.c_str());
  std::string text = line;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + "\n";
}

// None when the set is null or has no cell for this phase and tool.
std::optional<double> MedianOf(const SetResults* set, Phase phase,
                               const std::string& tool) {
  if (set == nullptr) return std::nullopt;
  const RunCell* cell = set->Find(phase, tool);
  return cell == nullptr ? std::nullopt : Median(cell->seconds);
}

// The same with the sync after each run: until the copies are on the disk.
std::optional<double> DurableMedianOf(const SetResults* set, Phase phase,
                                      const std::string& tool) {
  if (set == nullptr) return std::nullopt;
  const RunCell* cell = set->Find(phase, tool);
  return cell == nullptr ? std::nullopt : Median(cell->durable_seconds);
}

enum class Verdict { kMet, kMissed, kNotMeasured };

std::string TargetLine(Verdict verdict, const std::string& what,
                       const std::string& measured) {
  // Marks are padded to one width so the descriptions after them line up.
  const char* mark = verdict == Verdict::kMet      ? "[met]   "
                     : verdict == Verdict::kMissed ? "[missed]"
                                                   : "[n/a]   ";
  return "  " + std::string(mark) + " " + what + ": " + measured + "\n";
}

// A target on the ratio engine/peer of one set and phase: met when the
// ratio is at most `limit`. `flushed`: both times until the copies are on
// the disk (the run and a sync after it), as a full backup is judged.
std::string RatioTarget(const BenchResults& results, const std::string& set,
                        Phase phase, const std::string& peer, double limit,
                        bool flushed, const std::string& what) {
  const SetResults* found = results.FindSet(set);
  // Both functions share one signature, so `flushed` just picks which times are compared.
  const auto time_of = flushed ? DurableMedianOf : MedianOf;
  std::optional<double> engine = time_of(found, phase, "engine");
  std::optional<double> other = time_of(found, phase, peer);
  // Either median missing or a peer time that is not above zero gives "not measured", which also
  // keeps the division from running on zero; !(x > 0) is true for NaN as well.
  if (!engine || !other || !(*other > 0)) {
    return TargetLine(Verdict::kNotMeasured, what, "not measured");
  }
  // E.g. engine 8 s against rsync 10 s gives 0.8, met under a limit of 1.0.
  const double ratio = *engine / *other;
  return TargetLine(ratio <= limit ? Verdict::kMet : Verdict::kMissed, what,
                    "engine/" + peer + " " + FormatRatio(*engine, *other));
}

}  // namespace

std::string FormatSetReport(const SetResults& set) {
  std::string text = "== " + set.spec.name + ": " + DescribeDataSet(set.spec) +
                     "; " + FormatCount(set.file_count) + " files, " +
                     FormatBytes(set.total_bytes) + " ==\n";
  // Singular for exactly one file, plural otherwise, including 0.
  text += "a 1% change rewrites " + FormatCount(set.changed_files) +
          (set.changed_files == 1 ? " file" : " files") +
          " (new content, same size, a later last-write time)\n";
  // The header goes through Row too, so its widths match the data rows.
  text += Row("phase", "tool", "median", "runs", "throughput", "peak mem",
              "engine/peer", "+flush", "same +flush");
  std::vector<std::string> problems;
  for (Phase phase : kPhases) {
    // The engine's medians are taken once per phase and set against every other tool's median in
    // that phase.
    const std::optional<double> engine = MedianOf(&set, phase, "engine");
    const std::optional<double> engine_durable =
        DurableMedianOf(&set, phase, "engine");
    for (const std::string& tool : set.tools) {
      const RunCell* cell = set.Find(phase, tool);
      // A tool with no cell for this phase gets no row.
      if (cell == nullptr) continue;
      const std::optional<double> median = Median(cell->seconds);
      // Times recorded against attempts, e.g. "4/5".
      const std::string runs = std::to_string(cell->seconds.size()) + "/" +
                               std::to_string(cell->attempts);
      // Throughput only for the full phase, where the whole data set is copied; a failed median
      // also prints "-".
      const std::string throughput =
          phase == Phase::kFull && median
              ? FormatThroughput(set.total_bytes, *median)
              : "-";
      const std::string peak =
          cell->peak_bytes > 0 ? FormatBytes(cell->peak_bytes) : "-";
      // The engine's own row leaves both ratio cells empty.
      const std::string ratio =
          tool == "engine" ? "" : FormatRatio(engine, median);
      const std::optional<double> durable = Median(cell->durable_seconds);
      const std::string durable_ratio =
          tool == "engine" ? "" : FormatRatio(engine_durable, durable);
      // No median prints "failed" in the median column.
      text += Row(PhaseName(phase), tool,
                  median ? FormatSeconds(*median) : "failed", runs, throughput,
                  peak, ratio, durable ? FormatSeconds(*durable) : "-",
                  durable_ratio);
      // Problems are gathered and printed after the table so they do not break its columns.
      for (const std::string& problem : cell->problems) {
        problems.push_back(tool + ", " + PhaseName(phase) + ": " + problem);
      }
    }
  }
  for (const std::string& problem : problems) {
    text += "problem: " + problem + "\n";
  }
  return text;
}

// A point whose peak is 0 prints "not measured", and its problems follow on their own lines.
std::string FormatMemoryReport(const std::vector<MemoryPoint>& memory) {
  std::string text =
      "== memory: the engine's peak memory by number of files "
      "(full backup and unchanged re-run) ==\n";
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

std::string FormatTargets(const BenchResults& results) {
  std::string text = "== targets ==\n";
  // Full backup judged on the durable times (run plus sync), the unchanged re-run on the plain
  // times.
  text += RatioTarget(results, "small", Phase::kFull, "rsync", 1.0, true,
                      "small files, full backup with the flush in no more "
                      "time than rsync");
  text += RatioTarget(results, "small", Phase::kUnchanged, "rsync", 1.0, false,
                      "small files, unchanged re-run in no more time than "
                      "rsync");
  {
    const std::string what =
        "large files, full backup with the flush at 0.95 of cp's "
        "throughput or better";
    const SetResults* large = results.FindSet("large");
    std::optional<double> engine =
        DurableMedianOf(large, Phase::kFull, "engine");
    std::optional<double> cp = DurableMedianOf(large, Phase::kFull, "cp");
    // The engine time must be above zero because it is the divisor.
    if (!engine || !cp || !(*engine > 0)) {
      text += TargetLine(Verdict::kNotMeasured, what, "not measured");
    } else {
      // With the same bytes copied, cp's time over the engine's is the engine's throughput as a
      // share of cp's, e.g. cp 10 s and engine 10.4 s give about 0.96.
      const double share = *cp / *engine;
      char measured[96];
      std::snprintf(measured, sizeof measured,
                    "engine at %.2f of cp's throughput (%s against %s)", share,
                    FormatThroughput(large->total_bytes, *engine).c_str(),
                    FormatThroughput(large->total_bytes, *cp).c_str());
      text += TargetLine(
          share >= kLargeFileThroughputShare ? Verdict::kMet : Verdict::kMissed,
          what, measured);
    }
  }
  {
    const std::string what =
        "peak memory does not grow with the number of "
        "files";
    // The measured points with the fewest and the most files; points with a 0 peak are skipped,
    // and on equal file counts the first point found is kept.
    const MemoryPoint* fewest = nullptr;
    const MemoryPoint* most = nullptr;
    for (const MemoryPoint& point : results.memory) {
      if (point.peak_bytes == 0) continue;
      if (fewest == nullptr || point.files < fewest->files) fewest = &point;
      if (most == nullptr || point.files > most->files) most = &point;
    }
    // At least two distinct measured points are needed: with a single one, fewest and most are the
    // same point.
    if (fewest == nullptr || fewest == most) {
      text += TargetLine(Verdict::kNotMeasured, what, "not measured");
    } else {
      // E.g. 40 MiB at 1,000 files and 44 MiB at 100,000 files give x1.10, met when it does not
      // exceed kFlatMemoryGrowth.
      const double growth = static_cast<double>(most->peak_bytes) /
                            static_cast<double>(fewest->peak_bytes);
      char measured[160];
      std::snprintf(measured, sizeof measured,
                    "%s at %s files, %s at %s files (x%.2f; flat up to x%.2f)",
                    FormatBytes(fewest->peak_bytes).c_str(),
                    FormatCount(fewest->files).c_str(),
                    FormatBytes(most->peak_bytes).c_str(),
                    FormatCount(most->files).c_str(), growth,
                    kFlatMemoryGrowth);
      text += TargetLine(
          growth <= kFlatMemoryGrowth ? Verdict::kMet : Verdict::kMissed, what,
          measured);
    }
  }
  return text;
}

}  // namespace korvex::bench
