// How the benchmark writes its numbers: counts with thousands separators,
// sizes in binary units, durations, throughputs and ratios, each in one
// fixed form so that its output can be compared between runs and read by
// scripts.
#ifndef KORVEX_BENCH_FORMATTING_H_
#define KORVEX_BENCH_FORMATTING_H_

#include <cstdint>
#include <optional>
#include <string>

namespace korvex::bench {

// "20,000".
std::string FormatCount(uint64_t count);
// "512 B", "16 KiB", "1.5 MiB", "128 MiB", "1.0 GiB": whole numbers below
// ten of a unit keep one decimal when it is not zero.
std::string FormatBytes(uint64_t bytes);
// "0.8 ms", "12.3 ms", "1.234 s", "75.2 s".
std::string FormatSeconds(double seconds);
// "512.3 MiB/s"; "-" for no time.
std::string FormatThroughput(uint64_t bytes, double seconds);
// The ratio of two times, "1.07"; "n/a" when either is missing or the
// denominator is not positive.
std::string FormatRatio(std::optional<double> numerator,
                        std::optional<double> denominator);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_FORMATTING_H_
