#pragma once
// A running quantile over centred neighbourhoods that shrink at both ends of the series.
namespace Vesk {

// out[i] = the value at fraction x (valueAtFraction) of in[i - e ... i + e] sorted ascending, with
// e = max(0, (min(i + 1, limit, n - i) - 1) / 2). The neighbourhood is kept sorted while it slides,
// one value leaving and one entering. limit is at most 32; the values must not be NaN.
void runningQuantile(const float* in, int n, int limit, double x, float* out);

}  // namespace Vesk
