#include "analysis/vesk/energy/running_quantile.h"

#include <emmintrin.h>

#include <algorithm>
#include <array>
#include <bit>
#include <iterator>
#include <limits>
#include <utility>

#include "analysis/vesk/interpolation.h"

namespace Vesk {
namespace {

constexpr int kMaxGroups = 8;  // 32 values, more than the widest neighbourhood (31)

// The sorted neighbourhood in groups of four lanes, +infinity in every lane past its values. One
// step of the slide (a value leaving, another entering) compares every lane with both values and
// moves the lanes in registers, without branches that depend on the data.
class SortedWindow {
 public:
  void assign(const float* values, int count) {
    alignas(16) float lanes[4 * kMaxGroups];
    std::fill(std::begin(lanes), std::end(lanes), kInfinity);
    std::copy(values, values + count, lanes);
    std::sort(lanes, lanes + count);
    groupCount_ = (count + 3) / 4;
    for (int g = 0; g < groupCount_; ++g) groups_[g] = _mm_load_ps(lanes + 4 * g);
  }

  // Replaces one value equal to `leaving` by `entering`, keeping the order.
  void replace(float leaving, float entering) {
    switch (groupCount_) {
      case 1: replaceIn<1>(leaving, entering); break;
      case 2: replaceIn<2>(leaving, entering); break;
      case 3: replaceIn<3>(leaving, entering); break;
      case 4: replaceIn<4>(leaving, entering); break;
      case 5: replaceIn<5>(leaving, entering); break;
      case 6: replaceIn<6>(leaving, entering); break;
      case 7: replaceIn<7>(leaving, entering); break;
      default: replaceIn<8>(leaving, entering); break;
    }
  }

  // The value at fraction x of the first `count` lanes, as valueAtFraction gives it: only the two
  // lanes it reads leave the registers.
  double valueAt(int count, double x) const {
    float pair[2] = {lane(0), 0.0f};
    if (count >= 2 && x > 0.0) {
      const double pos = static_cast<double>(count - 1) * (x < 1.0 ? x : 1.0);
      const int i = std::min(static_cast<int>(pos), count - 2);
      pair[0] = lane(i);
      pair[1] = lane(i + 1);
      const double low = pair[0];
      return low + (pos - static_cast<double>(i)) * (static_cast<double>(pair[1]) - low);
    }
    return valueAtFraction(pair, count >= 1 ? 1 : 0, x);
  }

 private:
  static constexpr float kInfinity = std::numeric_limits<float>::infinity();

  float lane(int index) const {
    const __m128 group = groups_[index / 4];
    switch (index % 4) {
      case 0: return _mm_cvtss_f32(group);
      case 1: return _mm_cvtss_f32(_mm_shuffle_ps(group, group, _MM_SHUFFLE(1, 1, 1, 1)));
      case 2: return _mm_cvtss_f32(_mm_shuffle_ps(group, group, _MM_SHUFFLE(2, 2, 2, 2)));
      default: return _mm_cvtss_f32(_mm_shuffle_ps(group, group, _MM_SHUFFLE(3, 3, 3, 3)));
    }
  }

  // mask lanes from `yes`, the others from `no`.
  static __m128 select(__m128 mask, __m128 yes, __m128 no) { return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no)); }

  // [a1 a2 a3 b0]: every lane takes its right neighbour's value.
  static __m128 fromRight(__m128 a, __m128 b) {
    const __m128 t = _mm_move_ss(a, b);
    return _mm_shuffle_ps(t, t, _MM_SHUFFLE(0, 3, 2, 1));
  }
  // [p3 a0 a1 a2]: every lane takes its left neighbour's value.
  static __m128 fromLeft(__m128 a, __m128 p) {
    const __m128 t = _mm_shuffle_ps(a, a, _MM_SHUFFLE(2, 1, 0, 3));
    return _mm_move_ss(t, _mm_shuffle_ps(p, p, _MM_SHUFFLE(3, 3, 3, 3)));
  }

  template <int G>
  void replaceIn(float leaving, float entering) {
    const __m128 infinity = _mm_set1_ps(kInfinity);
    const __m128 out = _mm_set1_ps(leaving);
    const __m128 in = _mm_set1_ps(entering);
    // The lanes below the leaving value are the ones before its first copy: from there on every lane
    // takes its right neighbour's value.
    __m128 removed[G];
    for (int g = 0; g < G; ++g) {
      const __m128 right = g + 1 < G ? groups_[g + 1] : infinity;
      removed[g] = select(_mm_cmplt_ps(groups_[g], out), groups_[g], fromRight(groups_[g], right));
    }
    // A lane below the entering value keeps its own; the first one that is not takes it; the rest take
    // their left neighbour's value.
    for (int g = 0; g < G; ++g) {
      const __m128 left = fromLeft(removed[g], g > 0 ? removed[g - 1] : _mm_set1_ps(-kInfinity));
      const __m128 keep = _mm_cmplt_ps(removed[g], in);
      const __m128 place = _mm_cmplt_ps(left, in);
      groups_[g] = select(keep, removed[g], select(place, in, left));
    }
  }

  int groupCount_ = 0;
  __m128 groups_[kMaxGroups];
};

// A compare-exchange network of `width` wires after which wires `rank` and `rank` + 1 hold the values
// of those ranks among the inputs: Batcher's odd-even merge sort of the next power of two wires,
// without the exchanges that reach a wire past `width` (such wires would hold +infinity, which no
// exchange moves) nor those that cannot reach the two wires read.
struct Exchange {
  int low = 0;
  int high = 0;
};
struct Network {
  std::array<Exchange, 512> exchanges{};
  int count = 0;
};

constexpr Network selectionNetwork(int width, int rank) {
  const int wires = static_cast<int>(std::bit_ceil(static_cast<unsigned>(width)));
  Network sorting;
  for (int p = 1; p < wires; p += p) {
    for (int k = p; k > 0; k /= 2) {
      for (int j = k % p; j + k < wires; j += k + k) {
        for (int i = 0; i < k && i + j + k < width; ++i) {
          if ((i + j) / (p + p) == (i + j + k) / (p + p)) sorting.exchanges[sorting.count++] = {i + j, i + j + k};
        }
      }
    }
  }
  std::array<bool, 64> needed{};
  needed[rank] = needed[rank + 1] = true;
  Network reversed;
  for (int c = sorting.count - 1; c >= 0; --c) {
    const Exchange exchange = sorting.exchanges[c];
    if (!needed[exchange.low] && !needed[exchange.high]) continue;
    needed[exchange.low] = needed[exchange.high] = true;
    reversed.exchanges[reversed.count++] = exchange;
  }
  Network selection;
  for (int c = reversed.count - 1; c >= 0; --c) selection.exchanges[selection.count++] = reversed.exchanges[c];
  return selection;
}

// Full neighbourhoods of `Width` values, four outputs at a time: the network runs across lanes, lane
// j holding the neighbourhood of output i + j, so that no window is kept between outputs.
template <int Width, int Rank>
class QuantileBlocks {
 public:
  // out[i] for i in [first, first + 4 * blocks); in[first - Width / 2] up to in[i + Width / 2] are read.
  static void run(const float* in, int first, int blocks, double fraction, float* out) {
    const __m128d weight = _mm_set1_pd(fraction);
    for (int block = 0; block < blocks; ++block) {
      const int i = first + 4 * block;
      __m128 wires[Width];
      for (int w = 0; w < Width; ++w) wires[w] = _mm_loadu_ps(in + i - Width / 2 + w);
      exchangeAll(wires, std::make_index_sequence<kNetwork.count>{});
      // valueAtFraction's interpolation, in double as there.
      const __m128 low = wires[Rank];
      const __m128 high = wires[Rank + 1];
      const __m128d lowFirst = _mm_cvtps_pd(low);
      const __m128d lowSecond = _mm_cvtps_pd(_mm_movehl_ps(low, low));
      const __m128d first2 = _mm_add_pd(lowFirst, _mm_mul_pd(weight, _mm_sub_pd(_mm_cvtps_pd(high), lowFirst)));
      const __m128d second2 =
          _mm_add_pd(lowSecond, _mm_mul_pd(weight, _mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(high, high)), lowSecond)));
      _mm_storeu_ps(out + i, _mm_movelh_ps(_mm_cvtpd_ps(first2), _mm_cvtpd_ps(second2)));
    }
  }

 private:
  static constexpr Network kNetwork = selectionNetwork(Width, Rank);

  template <std::size_t... C>
  static void exchangeAll(__m128* wires, std::index_sequence<C...>) {
    (exchange(wires[kNetwork.exchanges[C].low], wires[kNetwork.exchanges[C].high]), ...);
  }
  static void exchange(__m128& low, __m128& high) {
    const __m128 smaller = _mm_min_ps(low, high);
    high = _mm_max_ps(low, high);
    low = smaller;
  }
};

// Slides one window per stretch over out[from, to).
void slide(const float* in, int n, int limit, double x, float* out, int from, int to) {
  // Each step of a slide waits for the one before; four stretches of the series, each with a window
  // of its own, slide side by side so that their steps overlap. Every output sees the same values.
  constexpr int kStretches = 4;
  struct Stretch {
    SortedWindow window;
    int lo = 0;
    int hi = -1;  // the neighbourhood [lo, hi] held in the window
    int next = 0;
    int end = 0;
  };
  Stretch stretches[kStretches];
  const long span = to - from;
  for (int s = 0; s < kStretches; ++s) {
    stretches[s].next = from + static_cast<int>(span * s / kStretches);
    stretches[s].end = from + static_cast<int>(span * (s + 1) / kStretches);
  }
  const int longest = to - stretches[kStretches - 1].next;
  for (int step = 0; step < longest; ++step) {
    for (Stretch& stretch : stretches) {
      if (stretch.next >= stretch.end) continue;
      const int i = stretch.next++;
      const int e = std::max(0, (std::min({i + 1, limit, n - i}) - 1) / 2);
      const int newLo = i - e;
      const int newHi = i + e;
      const int count = newHi - newLo + 1;
      if (newLo == stretch.lo + 1 && newHi == stretch.hi + 1) {
        stretch.window.replace(in[stretch.lo], in[newHi]);
      } else {
        stretch.window.assign(in + newLo, count);
      }
      stretch.lo = newLo;
      stretch.hi = newHi;
      out[i] = static_cast<float>(stretch.window.valueAt(count, x));
    }
  }
}

}  // namespace

void runningQuantile(const float* in, int n, int limit, double x, float* out) {
  // The neighbourhoods of the floor spectrum and of the steady-level smoothing, once they are full
  // width, go through a network; the shrinking ones at the ends slide.
  const int width = 2 * ((std::max(limit, 1) - 1) / 2) + 1;
  const int first = limit - 1;
  const int blocks = n - limit + 1 > first ? (n - limit + 1 - first) / 4 : 0;
  const double pos = static_cast<double>(width - 1) * (x < 1.0 ? x : 1.0);
  const int rank = x > 0.0 ? std::min(static_cast<int>(pos), width - 2) : -1;
  const double fraction = pos - static_cast<double>(rank);
  using Blocks = void (*)(const float*, int, int, double, float*);
  Blocks network = nullptr;
  if (width == 19 && rank == 5) network = QuantileBlocks<19, 5>::run;
  if (width == 13 && rank == 4) network = QuantileBlocks<13, 4>::run;
  if (network == nullptr || blocks == 0) {
    slide(in, n, limit, x, out, 0, n);
    return;
  }
  network(in, first, blocks, fraction, out);
  slide(in, n, limit, x, out, 0, first);
  slide(in, n, limit, x, out, first + 4 * blocks, n);
}

}  // namespace Vesk
