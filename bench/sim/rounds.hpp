#pragma once
// Shared by the speed benchmarks, which time every case once per round.
#include <algorithm>
#include <vector>

// The median of a case's round times (the upper one of an even count).
inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
