/*
 * Turns counts, byte sizes, durations, throughputs and ratios into short text. The decimal forms
 * all go through one snprintf helper that writes into a 64-byte buffer.
 */
#include "bench/formatting.h"

#include <cmath>
#include <cstdio>

namespace korvex::bench {
namespace {

std::string Printed(const char* format, double value, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

}  // namespace

std::string FormatCount(uint64_t count) {
  std::string digits = std::to_string(count);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that has a multiple of three digits after it. For 1234567
    // that is before i = 1 and i = 4, giving 1,234,567.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string FormatBytes(uint64_t bytes) {
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  int unit = 0;
  // Stops at TiB, so a size of 1024 TiB or more prints as that many TiB.
  while (value >= 1024 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  // One decimal is kept only below ten, and only when it would not read .0. For example, 1536
  // bytes give 1.5 KiB and 2048 bytes give 2 KiB.
  if (value < 10 && std::fabs(value - std::round(value)) >= 0.05) {
    return Printed("%.1f %s", value, kUnits[unit]);
  }
  return Printed("%.0f %s", value, kUnits[unit]);
}

std::string FormatSeconds(double seconds) {
  if (seconds < 0.1) return Printed("%.1f %s", seconds * 1000, "ms");
  if (seconds < 10) return Printed("%.3f %s", seconds, "s");
  return Printed("%.1f %s", seconds, "s");
}

std::string FormatThroughput(uint64_t bytes, double seconds) {
  // The test is negated so that a NaN time also gives "-".
  if (!(seconds > 0)) return "-";
  return Printed("%.1f %s",
                 static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds,
                 "MiB/s");
}

std::string FormatRatio(std::optional<double> numerator,
                        std::optional<double> denominator) {
  if (!numerator || !denominator || !(*denominator > 0) ||
      !std::isfinite(*numerator)) {
    return "n/a";
  }
  return Printed("%.2f%s", *numerator / *denominator, "");
}

}  // namespace korvex::bench
