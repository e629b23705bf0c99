#include "analysis/vesk/energy/running_quantile.h"

#include <algorithm>

#include "analysis/vesk/interpolation.h"

namespace Vesk {

void runningQuantile(const float* in, int n, int limit, double x, float* out) {
  float sorted[33];
  int lo = 0;
  int hi = -1;  // the neighbourhood [lo, hi] held in sorted
  for (int i = 0; i < n; ++i) {
    const int e = std::max(0, (std::min({i + 1, limit, n - i}) - 1) / 2);
    const int newLo = i - e;
    const int newHi = i + e;
    const int count = newHi - newLo + 1;
    if (newLo == lo + 1 && newHi == hi + 1) {
      // The entering value takes the leaving one's place, then moves to where it belongs.
      int at = static_cast<int>(std::lower_bound(sorted, sorted + count, in[lo]) - sorted);
      const float entering = in[newHi];
      while (at > 0 && sorted[at - 1] > entering) {
        sorted[at] = sorted[at - 1];
        --at;
      }
      while (at + 1 < count && sorted[at + 1] < entering) {
        sorted[at] = sorted[at + 1];
        ++at;
      }
      sorted[at] = entering;
    } else {
      std::copy(in + newLo, in + newHi + 1, sorted);
      std::sort(sorted, sorted + count);
    }
    lo = newLo;
    hi = newHi;
    out[i] = static_cast<float>(valueAtFraction(sorted, static_cast<std::size_t>(count), x));
  }
}

}  // namespace Vesk
