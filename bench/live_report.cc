/*
 * Turns the live benchmark's LiveResults into three text blocks: a table with one row per measure
 * and one column per contender, a line per watched tree with its start-to-watching times, and a
 * list of targets with verdicts. Each Row pairs a label with a Measure that pulls one number out
 * of a contender's LiveToolResults, and Of finds the contender by name first, so a missing
 * contender or value prints "-". FormatLiveTargets reuses three of the same rows, so the table and
 * the verdicts judge the very same numbers.
 */
#include "bench/live_report.h"

#include <cstdio>
#include <functional>
#include <sstream>

#include "bench/formatting.h"
#include "bench/statistics.h"

namespace korvex::bench {
namespace {

// No value prints "-"; otherwise `digits` places after the point, e.g. 3.14159 with 2 digits gives
// "3.14".
std::string Fixed(std::optional<double> value, int digits) {
  if (!value) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", digits, *value);
  return text;
}

// Text at or past the width still gets one space so columns never run together: "lsyncd" at width
// 10 gets four spaces, a 35-character label at width 32 gets one.
std::string Padded(const std::string& text, size_t width) {
  return text.size() >= width ? text + " "
                              : text + std::string(width - text.size(), ' ');
}

using Measure =
    std::function<std::optional<double>(const LiveToolResults& tool)>;

// One line of the table; `ratio` decides whether the korsync/lsyncd column is filled for it.
struct Row {
  std::string label;
  Measure measure;
  int digits;
  bool ratio;  // a ratio KorSync/lsyncd means something
};

// The order is relied on: FormatLiveTargets takes entries 2, 3 and 4 (burst seconds, burst CPU
// seconds, single-change seconds), so inserting or moving a row changes which targets are judged.
std::vector<Row> Rows() {
  return {
      {"burst: copies per file",
       [](const LiveToolResults& t) { return Median(t.burst_copies); }, 3,
       false},
      {"burst: most copies of a file",
       [](const LiveToolResults& t) -> std::optional<double> {
         // With no burst rounds the default 0 would look like a measurement, so report none and
         // print "-".
         if (t.burst_copies.empty()) return std::nullopt;
         return t.burst_most_copies;
       },
       0, false},
      {"burst: s after the quiet time",
       [](const LiveToolResults& t) { return Median(t.burst_seconds); }, 2,
       true},
      {"burst: CPU s",
       [](const LiveToolResults& t) { return Median(t.burst_cpu_seconds); }, 2,
       true},
      {"single change: s after quiet",
       [](const LiveToolResults& t) { return Median(t.single_seconds); }, 3,
       true},
      {"saves: copies per file",
       [](const LiveToolResults& t) { return Median(t.saves_copies); }, 3,
       false},
      {"peak memory, MiB",
       [](const LiveToolResults& t) -> std::optional<double> {
         // 0 marks "not measured"; otherwise bytes become MiB, e.g. 5,242,880 bytes prints as 5.0.
         if (t.peak_bytes == 0) return std::nullopt;
         return static_cast<double>(t.peak_bytes) / (1024.0 * 1024.0);
       },
       1, false},
  };
}

// None when the contender has no results at all, which Fixed prints as "-".
std::optional<double> Of(const LiveResults& results, const std::string& tool,
                         const Measure& measure) {
  auto found = results.by_tool.find(tool);
  if (found == results.by_tool.end()) return std::nullopt;
  return measure(found->second);
}

}  // namespace

std::string FormatLiveReport(const LiveResults& results) {
  std::ostringstream out;
  out << "burst: " << FormatCount(results.burst_files) << " new files in "
      << results.burst_folders << " folders; saves: " << results.saves_files
      << " files, three saves each; quiet time "
      << Fixed(results.quiet_seconds, 0)
      << " s (subtracted from the times); medians\n";
  // A blank cell as wide as the label column so the contender names sit above their values.
  out << Padded("", 32);
  for (const std::string& tool : results.tools) out << Padded(tool, 10);
  // The ratio column appears only for exactly two contenders with korsync first; any other set of
  // contenders gets neither its header nor its values.
  const bool ratios =
      results.tools.size() == 2 && results.tools[0] == "korsync";
  if (ratios) out << "korsync/" << results.tools[1];
  out << "\n";
  for (const Row& row : Rows()) {
    out << Padded(row.label, 32);
    for (const std::string& tool : results.tools) {
      out << Padded(Fixed(Of(results, tool, row.measure), row.digits), 10);
    }
    // Only rows marked `ratio` get a value in that column; copy counts and memory leave it empty.
    if (ratios && row.ratio) {
      out << FormatRatio(Of(results, results.tools[0], row.measure),
                         Of(results, results.tools[1], row.measure));
    }
    out << "\n";
  }
  for (const std::string& tool : results.tools) {
    // at() throws std::out_of_range when a name in `tools` has no entry in `by_tool`, so every
    // listed contender needs results.
    const LiveToolResults& t = results.by_tool.at(tool);
    out << tool << ": " << t.burst_seconds.size() << " bursts, "
        << t.single_seconds.size() << " single changes, "
        << t.saves_copies.size() << " save rounds measured\n";
    for (const std::string& problem : t.problems) {
      out << "  problem: " << problem << "\n";
    }
  }
  return out.str();
}

// The map iterates by name, so "korsync" comes before "lsyncd"; a settled time is added only for
// contenders that recorded one, and the ratio only when both of those two are present.
std::string FormatWatchSetup(const WatchSetup& setup) {
  std::ostringstream out;
  out << "start to watching, " << setup.tree << ":";
  for (const auto& [tool, seconds] : setup.seconds) {
    out << " " << tool << " " << FormatSeconds(seconds);
    auto settled = setup.settled_seconds.find(tool);
    if (settled != setup.settled_seconds.end()) {
      out << " (first rescan applied: " << FormatSeconds(settled->second)
          << ")";
    }
  }
  auto korsync = setup.seconds.find("korsync");
  auto lsyncd = setup.seconds.find("lsyncd");
  if (korsync != setup.seconds.end() && lsyncd != setup.seconds.end()) {
    out << " (korsync/lsyncd " << FormatRatio(korsync->second, lsyncd->second)
        << ")";
  }
  return out.str() + "\n";
}

// Without KorSync's results no verdict is given at all; without lsyncd's the copy target is still
// judged but the three comparisons read "not measured".
std::string FormatLiveTargets(const LiveResults& results) {
  std::ostringstream out;
  auto korsync = results.by_tool.find("korsync");
  auto lsyncd = results.by_tool.find("lsyncd");
  if (korsync == results.by_tool.end()) {
    return "targets: not judged without KorSync\n";
  }
  const LiveToolResults& k = korsync->second;
  out << "targets:\n";
  auto verdict = [&out](const std::string& what, std::optional<bool> met) {
    out << "  " << Padded(what, 52)
        << (!met   ? "not measured"
            : *met ? "met"
                   : "NOT met")
        << "\n";
  };
  // Stays unset ("not measured") with no bursts; met only when no file was copied more than once
  // and every round's copies per file is exactly 1.0, e.g. rounds {1.0, 1.02} give NOT met.
  std::optional<bool> one_copy;
  if (!k.burst_copies.empty()) {
    one_copy = k.burst_most_copies == 1;
    for (double copies : k.burst_copies) *one_copy = *one_copy && copies == 1.0;
  }
  verdict("one copy per file per burst", one_copy);
  const Row rows[] = {Rows()[2], Rows()[3], Rows()[4]};
  for (const Row& row : rows) {
    std::optional<bool> met;
    if (lsyncd != results.by_tool.end()) {
      const std::optional<double> ours = row.measure(k);
      const std::optional<double> theirs = row.measure(lsyncd->second);
      // Lower is better for all three rows and a tie counts as met; a missing value on either side
      // leaves the target unmeasured.
      if (ours && theirs) met = *ours <= *theirs;
    }
    verdict(row.label + " <= lsyncd's", met);
  }
  return out.str();
}

}  // namespace korvex::bench
