// The statistics of the benchmark's repetitions.
#ifndef KORVEX_BENCH_STATISTICS_H_
#define KORVEX_BENCH_STATISTICS_H_

#include <cstddef>
#include <optional>
#include <vector>

namespace korvex::bench {

// The middle value; for an even count the mean of the two middle values.
// None for no values.
std::optional<double> Median(std::vector<double> values);

// The order in which `count` contenders run in repetition `repetition`
// (0, 1, ...): each repetition starts one further along, so that no
// contender always runs first, on the coldest machine, or always right
// after the same neighbour.
std::vector<size_t> RotatedOrder(size_t count, size_t repetition);

}  // namespace korvex::bench

#endif  // KORVEX_BENCH_STATISTICS_H_
