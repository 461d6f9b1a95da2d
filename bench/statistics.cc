/*
 * Median by partial sort, and the order in which contenders run in each repetition.
 */
#include "bench/statistics.h"

#include <algorithm>

namespace korvex::bench {

std::optional<double> Median(std::vector<double> values) {
  if (values.empty()) return std::nullopt;
  const size_t middle = values.size() / 2;
  // Afterwards nothing before middle is greater than values[middle], so the lower middle is the
  // largest of them: {4,1,3,2} gives 3 and 2, so 2.5.
  std::nth_element(values.begin(), values.begin() + middle, values.end());
  const double upper = values[middle];
  if (values.size() % 2 == 1) return upper;
  const double lower =
      *std::max_element(values.begin(), values.begin() + middle);
  return (lower + upper) / 2;
}

std::vector<size_t> RotatedOrder(size_t count, size_t repetition) {
  std::vector<size_t> order(count);
  // Count 3, repetition 1: 1, 2, 0.
  for (size_t i = 0; i < count; ++i) order[i] = (repetition + i) % count;
  return order;
}

}  // namespace korvex::bench
