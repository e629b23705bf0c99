#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>
#include <utility>
#include <vector>

#include "analysis/vesk/energy/running_quantile.h"
#include "analysis/vesk/interpolation.h"

namespace Vesk {
namespace {

// The sliding sorted neighbourhood against sorting every neighbourhood afresh, with repeated
// values among the inputs and series shorter than the neighbourhood.
TEST(RunningQuantile, MatchesSortingEachNeighbourhood) {
  struct Case {
    int n;
    int limit;
    double x;
  };
  std::mt19937 generator(3);
  std::uniform_int_distribution<int> level(0, 6);
  for (const Case& c : {Case{1025, 20, 0.3}, Case{300, 14, 0.4}, Case{13, 14, 0.4}, Case{5, 20, 0.3}, Case{1, 14, 0.4},
                        Case{2, 20, 0.3}, Case{40, 1, 0.5}, Case{2000, 32, 0.9}, Case{700, 31, 0.0}}) {
    std::vector<float> in(c.n);
    for (float& v : in) v = static_cast<float>(level(generator)) * 0.25f;
    // The widest neighbourhoods also meet distinct values, negative ones and infinities.
    std::uniform_real_distribution<float> spread(-1e6f, 1e6f);
    if (c.limit >= 31) {
      for (std::size_t i = 0; i < in.size(); i += 3) in[i] = spread(generator);
      in[c.n / 2] = -std::numeric_limits<float>::infinity();
      in[c.n / 3] = std::numeric_limits<float>::infinity();
    }
    std::vector<float> out(c.n);
    runningQuantile(in.data(), c.n, c.limit, c.x, out.data());
    for (int i = 0; i < c.n; ++i) {
      const int e = std::max(0, (std::min({i + 1, c.limit, c.n - i}) - 1) / 2);
      std::vector<float> around(in.begin() + (i - e), in.begin() + (i + e + 1));
      std::sort(around.begin(), around.end());
      EXPECT_EQ(out[i], static_cast<float>(valueAtFraction(around.data(), around.size(), c.x))) << c.n << " at " << i;
    }
  }
}

// The full-width neighbourhoods of the floor spectrum (20, 0.3) and of the steady-level smoothing
// (14, 0.4) over long series, at every offset of the series' length against four outputs a step: two
// levels only (so that the neighbourhoods meet most orderings of ties), and spread values.
TEST(RunningQuantile, FullNeighbourhoodsOfLongSeries) {
  std::mt19937 generator(11);
  std::bernoulli_distribution bit(0.5);
  std::uniform_real_distribution<float> spread(0.0f, 4.0f);
  for (const auto& [limit, x] : {std::pair{20, 0.3}, std::pair{14, 0.4}}) {
    for (const int n : {200000, 1025, 1026, 1027, 1028, 2 * limit + 2, 2 * limit + 1, 2 * limit - 2}) {
      for (const bool twoLevels : {true, false}) {
        std::vector<float> in(n);
        for (float& v : in) v = twoLevels ? (bit(generator) ? 1.0f : 0.0f) : spread(generator);
        std::vector<float> out(n);
        runningQuantile(in.data(), n, limit, x, out.data());
        for (int i = 0; i < n; ++i) {
          const int e = std::max(0, (std::min({i + 1, limit, n - i}) - 1) / 2);
          std::vector<float> around(in.begin() + (i - e), in.begin() + (i + e + 1));
          std::sort(around.begin(), around.end());
          const auto expected = static_cast<float>(valueAtFraction(around.data(), around.size(), x));
          ASSERT_EQ(out[i], expected) << "n " << n << " limit " << limit << " at " << i;
        }
      }
    }
  }
}

}  // namespace
}  // namespace Vesk
