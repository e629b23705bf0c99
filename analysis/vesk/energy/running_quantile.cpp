#include "analysis/vesk/energy/running_quantile.h"

#include <emmintrin.h>

#include <algorithm>
#include <iterator>
#include <limits>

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

}  // namespace

void runningQuantile(const float* in, int n, int limit, double x, float* out) {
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
  for (int s = 0; s < kStretches; ++s) {
    stretches[s].next = static_cast<int>(static_cast<long>(n) * s / kStretches);
    stretches[s].end = static_cast<int>(static_cast<long>(n) * (s + 1) / kStretches);
  }
  const int longest = n - stretches[kStretches - 1].next;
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

}  // namespace Vesk
