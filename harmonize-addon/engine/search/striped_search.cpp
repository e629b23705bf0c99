#include "harmonize-addon/engine/search/striped_search.h"

#include <algorithm>
#include <barrier>
#include <cmath>
#include <exception>
#include <optional>

#include "harmonize-addon/engine/search/linear_congruential_generator.h"
#include "harmonize-addon/engine/search/monotonic_clock.h"
#include "harmonize-addon/engine/search/parallel_rows.h"
#include "harmonize-addon/engine/music/tempo_flow.h"

namespace tso::harmonize {
namespace {

constexpr std::uint64_t workerSeedStride = 0x9E3779B97F4A7C15ULL;
// A stripe holds enough positions for kicks and the moves around them.
constexpr int shortestStripe = 4 * StripedSearch::reach;
constexpr int kickSpan = StripedSearch::reach;

// Gains below rounding are no gains, so that two orders of equal value cannot take turns forever.
bool isGain(double after, double before) { return after - before > 1e-9 * (1.0 + std::fabs(before)); }

}  // namespace

class StripedSearch::Worker {
 public:
  Worker(StripedSearch& search, int index)
      : f_(search.full_), length_(static_cast<int>(search.full_.size())),
        stride_(search.full_.size()),
        ranked_(search.rankedTransitions_.empty() ? nullptr : search.rankedTransitions_.data()),
        rankedDrops_(search.rankedDrops_.empty() ? nullptr : search.rankedDrops_.data()),
        band_(search.bandTransitions_.data()),
        bandDrops_(search.bandDrops_.empty() ? nullptr : search.bandDrops_.data()),
        transitions_(search.plain_.transitions->values.data()),
        drops_(search.bandDrops_.empty() ? nullptr : search.plain_.tempoDrops->values.data()),
        groupOf_(search.groupOf_.data()),
        positions_(search.rankedPositions_.data()), targets_(search.targets_.data()), falls_(search.falls_.data()),
        weight_(search.plain_.tempoFlowWeight), flow_(search.flow_), slope_(search.straightSlope_),
        random_(static_cast<std::uint64_t>(index + 1) * workerSeedStride) {
    saved_.reserve(static_cast<std::size_t>(kickSpan + 2 * reach));
  }

  // Refines the whole stripe, then kicks and refines around each kick until the epoch ends.
  void work(const Stripe& stripe, double epochEnd, const RefinementTick* tick) {
    if (stripe.end - stripe.begin < 2) return;
    refine(stripe.begin, stripe.end, reach, epochEnd, tick);
    while (monotonicNowMs() < epochEnd) {
      if (tick != nullptr && *tick) (*tick)();
      if (!kick(stripe, epochEnd)) return;
    }
  }

  // Hands the counts and the gain since the last call to the shared totals.
  void publish(std::atomic<std::int64_t>& orderings, std::atomic<std::int64_t>& transitions,
               std::atomic<double>& gained) {
    gained.fetch_add(gained_, std::memory_order_relaxed);
    gained_ = 0.0;
    orderings.fetch_add(orderings_, std::memory_order_relaxed);
    transitions.fetch_add(transitionsLooked_, std::memory_order_relaxed);
    orderings_ = 0;
    transitionsLooked_ = 0;
  }

 private:
  // The terms of the positions first .. last: their groups, and the transitions into each of them
  // and out of the last.
  double local(int first, int last) {
    const int* f = f_.data();
    double total = 0.0;
    if (flow_) {
      for (int k = first; k <= last; ++k) {
        const double offset = positions_[f[k]] - targets_[k];
        total += weight_ * (1.0 - offset * offset);
      }
    }
    const int from = std::max(first, 1);
    const int to = std::min(last + 1, length_ - 1);
    for (int k = from; k <= to; ++k) {
      total += transition(f[k - 1], f[k], k);
    }
    transitionsLooked_ += std::max(to - from + 1, 0);
    return total;
  }

  int* at(int position) { return f_.data() + position; }

  // Takes a move that changed the positions first .. last when it gained.
  bool accept(double after, double before, int first, int last) {
    if (!isGain(after, before)) return false;
    gained_ += after - before;
    changedLow_ = std::min(changedLow_, first);
    changedHigh_ = std::max(changedHigh_, last);
    return true;
  }

  // Moves stay inside [begin, end). After the first round only moves that start near what the
  // round before changed are looked at again: the others read none of the changed terms, and were
  // no gain when last valued.
  bool refine(int begin, int end, int reach, double deadline, const RefinementTick* tick) {
    bool any = false;
    int low = begin;
    int high = end;
    while (monotonicNowMs() < deadline) {
      changedLow_ = end;
      changedHigh_ = begin - 1;
      const Span span{begin, end, low, high, reach};
      bool improved = swapPass(span, deadline);
      improved = reversalPass(span, deadline) || improved;
      improved = segmentPass(span, deadline) || improved;
      if (tick != nullptr && *tick) (*tick)();
      if (!improved) break;
      any = true;
      // A move that starts up to reach + 3 before a changed position can end on it, and its terms
      // reach one position further on either side.
      low = std::max(begin, changedLow_ - reach - 4);
      high = std::min(end, changedHigh_ + 2);
    }
    return any;
  }

  // Where moves may go, the starts that are looked at, and how far a move reaches.
  struct Span {
    int begin;
    int end;
    int low;
    int high;
    int reach;
  };

  bool swapPass(const Span& span, double deadline) {
    bool improved = false;
    for (int i = span.low; i < span.high; ++i) {
      if (!(monotonicNowMs() < deadline)) break;
      for (int j = i + 1; j < span.end && j <= i + span.reach; ++j) {
        ++orderings_;
        // Apart, each swapped position has its own terms; side by side they share one transition.
        const auto valueOf = [&] { return j == i + 1 ? local(i, j) : local(i, i) + local(j, j); };
        const double before = valueOf();
        std::swap(*at(i), *at(j));
        if (accept(valueOf(), before, i, j)) {
          improved = true;
        } else {
          std::swap(*at(i), *at(j));
        }
      }
    }
    return improved;
  }

  bool reversalPass(const Span& span, double deadline) {
    if (slope_.has_value()) return straightReversalPass(span, deadline);
    bool improved = false;
    for (int i = span.low; i < span.high && i + 1 < span.end; ++i) {
      if (!(monotonicNowMs() < deadline)) break;
      for (int j = i + 1; j < span.end && j <= i + span.reach; ++j) {
        ++orderings_;
        const double before = local(i, j);
        std::reverse(at(i), at(j) + 1);
        if (accept(local(i, j), before, i, j)) {
          improved = true;
        } else {
          std::reverse(at(i), at(j) + 1);
        }
      }
    }
    return improved;
  }

  // Reversals when the targets lie on a straight line and every transition is scored alike (the
  // default rising curve, a falling one, or none): reversing positions i .. j moves each entry m to
  // i + j - m, which changes the tempo-flow terms by 2 w b ((i + j) sum p - 2 sum m p) for a slope b,
  // and turns the inner transitions round; both sums grow by one entry per further j. The first gain
  // per start is taken.
  bool straightReversalPass(const Span& span, double deadline) {
    bool improved = false;
    const int* f = f_.data();
    const double slope = *slope_;
    for (int i = span.low; i < span.high && i + 1 < span.end; ++i) {
      if (!(monotonicNowMs() < deadline)) break;
      const int previous = i > 0 ? f[i - 1] : 0;
      double positionSum = flow_ ? positions_[f[i]] : 0.0;
      double weightedSum = flow_ ? positions_[f[i]] * i : 0.0;
      double turned = 0.0;  // inner transitions reversed less as they are
      double before = local(i, i);
      for (int j = i + 1; j < span.end && j <= i + span.reach; ++j) {
        const int next = j + 1 < length_ ? f[j + 1] : 0;
        before += node(f[j], j) + edge(f[j], next, j + 1);
        if (flow_) {
          positionSum += positions_[f[j]];
          weightedSum += positions_[f[j]] * j;
        }
        turned += edge(f[j], f[j - 1], j) - edge(f[j - 1], f[j], j);
        const double flowChange = flow_ ? 2.0 * weight_ * slope * ((i + j) * positionSum - 2.0 * weightedSum) : 0.0;
        const double endsChange = edge(previous, f[j], i) - edge(previous, f[i], i) + edge(f[i], next, j + 1) -
                                  edge(f[j], next, j + 1);
        const double change = flowChange + turned + endsChange;
        ++orderings_;
        transitionsLooked_ += 6;
        if (isGain(before + change, before)) {
          std::reverse(at(i), at(j) + 1);
          gained_ += change;
          changedLow_ = std::min(changedLow_, i);
          changedHigh_ = std::max(changedHigh_, j);
          improved = true;
          break;
        }
      }
    }
    return improved;
  }

  // The transition between two ranks into `position`: from the matrices renumbered by rank, or from
  // the band around the leaving rank, or from the scoring model's matrices for ranks that have drifted
  // further apart than the band reaches.
  double transition(int from, int to, int position) const {
    const bool falls = falls_[position] != 0;
    if (ranked_ != nullptr) {
      const std::size_t pair = static_cast<std::size_t>(from) * stride_ + static_cast<std::size_t>(to);
      return rankedDrops_ != nullptr && falls ? ranked_[pair] + rankedDrops_[pair] : ranked_[pair];
    }
    const int distance = to - from;
    if (distance >= -bandReach && distance <= bandReach) {
      const std::size_t entry =
          static_cast<std::size_t>(from) * bandWidth + static_cast<std::size_t>(distance + bandReach);
      return bandDrops_ != nullptr && falls ? band_[entry] + bandDrops_[entry] : band_[entry];
    }
    const std::size_t pair =
        static_cast<std::size_t>(groupOf_[from]) * stride_ + static_cast<std::size_t>(groupOf_[to]);
    return drops_ != nullptr && falls ? transitions_[pair] + drops_[pair] : transitions_[pair];
  }

  double node(int group, int position) const {
    if (!flow_) return 0.0;
    const double offset = positions_[group] - targets_[position];
    return weight_ * (1.0 - offset * offset);
  }

  // The transition into `position`; none before the first position or past the last.
  double edge(int from, int to, int position) const {
    if (position <= 0 || position >= length_) return 0.0;
    return transition(from, to, position);
  }

  // The terms of the segment's entries placed from `start` on, with the transitions between them.
  double segmentAt(int from, int length, int start) const {
    const int* f = f_.data();
    double total = 0.0;
    for (int i = 0; i < length; ++i) {
      total += node(f[from + i], start + i);
      if (i > 0) total += edge(f[from + i - 1], f[from + i], start + i);
    }
    return total;
  }

  // Moves segments of one to three entries to a new start within reach, the first gain per start taken.
  // The entries passed over shift by the segment's length, so going one target further adds the terms
  // of one more of them: each target costs the segment's own terms and three transitions.
  bool segmentPass(const Span& span, double deadline) {
    bool improved = false;
    const int* f = f_.data();
    for (int length = 1; length <= 3 && length < span.end - span.begin; ++length) {
      for (int s = span.low; s < span.high && s + length <= span.end; ++s) {
        if (!(monotonicNowMs() < deadline)) return improved;
        const int segmentFirst = f[s];
        const int segmentLast = f[s + length - 1];
        // Later targets: the entries after the segment shift back by its length.
        const int highest = std::min(span.end - length, s + span.reach);
        double before = local(s, s + length - 1);
        double shifted = 0.0;
        int target = -1;
        double gain = 0.0;
        for (int q = s + 1; q <= highest; ++q) {
          const int m = q + length - 1;  // the entry that now moves in front of the segment
          before += node(f[m], m) + edge(f[m], m + 1 < length_ ? f[m + 1] : 0, m + 1);
          shifted += node(f[m], q - 1) + (q > s + 1 ? edge(f[m - 1], f[m], q - 1) : 0.0);
          const double after = shifted + edge(s > 0 ? f[s - 1] : 0, f[s + length], s) + edge(f[m], segmentFirst, q) +
                               segmentAt(s, length, q) + edge(segmentLast, m + 1 < length_ ? f[m + 1] : 0, m + 1);
          ++orderings_;
          transitionsLooked_ += length + 3;
          if (isGain(after, before)) {
            target = q;
            gain = after - before;
            break;
          }
        }
        // Earlier targets: the entries before the segment shift on by its length.
        const int lowest = std::max(span.begin, s - span.reach);
        before = local(s, s + length - 1);
        shifted = 0.0;
        for (int q = s - 1; target < 0 && q >= lowest; --q) {
          before += node(f[q], q) + edge(q > 0 ? f[q - 1] : 0, f[q], q);
          shifted += node(f[q], q + length) + (q < s - 1 ? edge(f[q], f[q + 1], q + 1 + length) : 0.0);
          const int next = s + length;  // the entry after the segment's old place
          const double after = edge(q > 0 ? f[q - 1] : 0, segmentFirst, q) + segmentAt(s, length, q) +
                               edge(segmentLast, f[q], q + length) + shifted +
                               edge(f[s - 1], next < length_ ? f[next] : 0, next);
          ++orderings_;
          transitionsLooked_ += length + 3;
          if (isGain(after, before)) {
            target = q;
            gain = after - before;
          }
        }
        if (target < 0) continue;
        moveSegment(s, target, length);
        gained_ += gain;
        changedLow_ = std::min(changedLow_, std::min(s, target));
        changedHigh_ = std::max(changedHigh_, std::max(s, target) + length - 1);
        improved = true;
      }
    }
    return improved;
  }

  // The entries [from, from + length) end up starting at position to.
  void moveSegment(int from, int to, int length) {
    if (to < from) {
      std::rotate(at(to), at(from), at(from + length));
    } else {
      std::rotate(at(from), at(from + length), at(to + length));
    }
  }

  // A double-bridge move inside a short window of the stripe, refined only around the window, kept
  // when the stretch it touched gained. False when the stripe is too short for a kick.
  bool kick(const Stripe& stripe, double deadline) {
    const int size = stripe.end - stripe.begin;
    const int span = std::min(size, kickSpan);
    if (span < 8) return false;
    const auto windowStarts = static_cast<std::uint64_t>(size - span + 1);
    const int windowBegin = stripe.begin + static_cast<int>(random_.draw() % windowStarts);
    const int windowEnd = windowBegin + span;
    const int regionBegin = std::max(stripe.begin, windowBegin - reach);
    const int regionEnd = std::min(stripe.end, windowEnd + reach);

    saved_.assign(at(regionBegin), at(regionEnd));
    const double gainedBefore = gained_;
    ++orderings_;
    const double before = local(regionBegin, regionEnd - 1);
    const int cut1 = windowBegin + 1 + static_cast<int>(random_.draw() % static_cast<std::uint64_t>(span - 3));
    const int cut2 = cut1 + 1 + static_cast<int>(random_.draw() % static_cast<std::uint64_t>(windowEnd - cut1 - 2));
    const int cut3 = cut2 + 1 + static_cast<int>(random_.draw() % static_cast<std::uint64_t>(windowEnd - cut2 - 1));
    std::rotate(at(cut1), at(cut2), at(cut3));
    refine(regionBegin, regionEnd, reach, deadline, nullptr);
    ++orderings_;
    // The refinement's own gains are part of the stretch's change, counted once here.
    gained_ = gainedBefore;
    if (!accept(local(regionBegin, regionEnd - 1), before, regionBegin, regionEnd - 1)) {
      std::copy(saved_.begin(), saved_.end(), at(regionBegin));
    }
    return true;
  }

  std::vector<int>& f_;
  const int length_;
  const std::size_t stride_;
  const double* const ranked_;       // none when the band is used
  const double* const rankedDrops_;  // none when the band is used or the curve never falls
  const double* const band_;
  const double* const bandDrops_;  // none when the curve never falls
  const double* const transitions_;
  const double* const drops_;  // none when the curve never falls
  const int* const groupOf_;
  const double* const positions_;
  const double* const targets_;
  const unsigned char* const falls_;
  const double weight_;
  const bool flow_;
  const std::optional<double> slope_;
  LinearCongruentialGenerator random_;
  std::vector<int> saved_;
  std::int64_t orderings_ = 0;
  std::int64_t transitionsLooked_ = 0;
  double gained_ = 0.0;
  int changedLow_ = 0;  // positions that moves of the current round changed
  int changedHigh_ = -1;
};

StripedSearch::StripedSearch(const OrderValueParams& plain, const std::vector<int>& order) : plain_(plain) {
  movableBegin_ = plain.fixedFirst >= 0 ? 1 : 0;
  movableEnd_ = movableBegin_ + static_cast<int>(order.size());
  full_.resize(static_cast<std::size_t>(movableEnd_ + (plain.fixedLast >= 0 ? 1 : 0)));
  if (plain.fixedFirst >= 0) full_.front() = plain.fixedFirst;
  std::copy(order.begin(), order.end(), full_.begin() + movableBegin_);
  if (plain.fixedLast >= 0) full_.back() = plain.fixedLast;

  // The same targets as the order value's, position by position.
  const std::vector<double>& curve = *plain.tempoCurve;
  flow_ = plain.tempoFlowWeight > 0.0 && !curve.empty();
  const std::size_t count = full_.size();
  const double spacing = static_cast<double>(std::max<std::size_t>(count, 2) - 1);
  targets_.assign(count, 0.0);
  falls_.assign(count, 0);
  for (std::size_t k = 0; k < count && flow_; ++k) {
    targets_[k] = sampleTempoCurve(curve, static_cast<double>(k) / spacing);
    falls_[k] = k > 0 && targets_[k - 1] > targets_[k] ? 1 : 0;
  }
  // A curve of at most two points puts the targets on a straight line; a two-point curve falls at
  // every position or at none.
  if (!flow_) {
    straightSlope_ = 0.0;
  } else if (curve.size() <= 2 && count >= 2 &&
             std::all_of(falls_.begin() + 1, falls_.end(), [this](unsigned char fall) { return fall == falls_[1]; })) {
    straightSlope_ = (targets_.back() - targets_.front()) / static_cast<double>(count - 1);
  }
  snapshot_ = order;
}

void StripedSearch::renumber(int threads) {
  // Groups are numbered in input order, so neighbours in the order sit far apart in the matrices;
  // numbered by their place in the start order, a stripe's transitions between nearby ranks lie close
  // together.
  const std::size_t count = full_.size();
  groupOf_ = full_;
  for (std::size_t r = 0; r < count; ++r) full_[r] = static_cast<int>(r);
  rankedPositions_.resize(count);
  for (std::size_t r = 0; r < count; ++r) {
    rankedPositions_[r] = (*plain_.tempoPositions)[static_cast<std::size_t>(groupOf_[r])];
  }
  const bool anyFall = std::any_of(falls_.begin(), falls_.end(), [](unsigned char fall) { return fall != 0; });
  // Up to a few thousand groups a renumbered copy of the matrices is quick to make and quickest to read;
  // beyond that making it would take a good share of a short limit, and a band serves.
  if (count * count * sizeof(double) <= rankedCopyBytes) {
    rankedTransitions_.resize(count * count);
    rankedDrops_.assign(anyFall ? count * count : 0, 0.0);
    forEachRow(count, threads, [&](std::uint64_t a) {
      const auto from = static_cast<std::uint64_t>(groupOf_[a]);
      for (std::size_t b = 0; b < count; ++b) {
        const auto to = static_cast<std::uint64_t>(groupOf_[b]);
        rankedTransitions_[a * count + b] = (*plain_.transitions)(from, to);
        if (anyFall) rankedDrops_[a * count + b] = (*plain_.tempoDrops)(from, to);
      }
    });
    return;
  }
  bandTransitions_.assign(count * bandWidth, 0.0);
  bandDrops_.assign(anyFall ? count * bandWidth : 0, 0.0);
  forEachRow(count, threads, [&](std::uint64_t a) {
    const auto from = static_cast<std::uint64_t>(groupOf_[a]);
    for (int distance = -bandReach; distance <= bandReach; ++distance) {
      const auto b = static_cast<std::int64_t>(a) + distance;
      if (b < 0 || b >= static_cast<std::int64_t>(count)) continue;
      const auto to = static_cast<std::uint64_t>(groupOf_[static_cast<std::size_t>(b)]);
      const std::size_t entry = a * bandWidth + static_cast<std::size_t>(distance + bandReach);
      bandTransitions_[entry] = (*plain_.transitions)(from, to);
      if (anyFall) bandDrops_[entry] = (*plain_.tempoDrops)(from, to);
    }
  });
}

void StripedSearch::takeSnapshot() {
  for (int k = movableBegin_; k < movableEnd_; ++k) {
    const auto rank = static_cast<std::size_t>(full_[static_cast<std::size_t>(k)]);
    snapshot_[static_cast<std::size_t>(k - movableBegin_)] = groupOf_[rank];
  }
}

void StripedSearch::cutStripes() {
  const int movable = movableEnd_ - movableBegin_;
  const int count = static_cast<int>(stripes_.size());
  if (count == 1) {
    stripes_.front() = Stripe{movableBegin_, movableEnd_};
    return;
  }
  // One entry between neighbouring stripes stays where it is for the epoch; the cuts move by five
  // eighths of a stripe each epoch, so every stretch is inside a stripe most of the time.
  const int width = movable / count;
  const int offset = static_cast<int>((epoch_ * static_cast<std::uint64_t>(width) * 5 / 8) %
                                      static_cast<std::uint64_t>(std::max(width, 1)));
  int begin = movableBegin_;
  for (int t = 0; t < count; ++t) {
    const int cut = t + 1 < count ? movableBegin_ + offset + (t + 1) * width : movableEnd_;
    stripes_[static_cast<std::size_t>(t)] = Stripe{begin, cut};
    begin = cut + 1;
  }
}

void StripedSearch::startEpoch() {
  if (epoch_ > 0) takeSnapshot();
  const double now = monotonicNowMs();
  finished_ = !(now < deadline_);
  epochEnd_ = std::min(now + epochLength_, deadline_);
  cutStripes();
  ++epoch_;
}

void StripedSearch::run(int threads, double deadlineMs, const ThreadStarter& startThread, const RefinementTick& tick,
                        std::atomic<std::int64_t>& orderings, std::atomic<std::int64_t>& transitions) {
  renumber(threads);
  const int movable = movableEnd_ - movableBegin_;
  const int stripeCount = std::clamp(movable / shortestStripe, 1, std::max(threads, 1));
  stripes_.assign(static_cast<std::size_t>(stripeCount), Stripe{});
  epoch_ = 0;
  gained_.store(0.0);
  deadline_ = deadlineMs;
  // Epochs short against the limit, so the cuts move often, but long against one kick and against
  // how late a busy machine wakes a waiting thread.
  epochLength_ = std::clamp((deadlineMs - monotonicNowMs()) / 40.0, 20.0, 100.0);

  // Every epoch starts once all threads have arrived, the last of them cutting the new stripes.
  std::barrier sync(stripeCount, [this]() noexcept { startEpoch(); });
  const auto body = [&](int index) {
    Worker worker(*this, index);
    try {
      while (true) {
        (void)sync.arrive_and_wait();
        if (finished_) return;
        worker.work(stripes_[static_cast<std::size_t>(index)], epochEnd_, index == 0 ? &tick : nullptr);
        worker.publish(orderings, transitions, gained_);
      }
    } catch (...) {
      // The others go on without this stripe rather than wait for it.
      sync.arrive_and_drop();
      throw;
    }
  };
  SearchWorkerGroup workers(startThread);
  workers.start(stripeCount - 1, [&](int index) { body(index + 1); });
  body(0);
  workers.join();
  takeSnapshot();
}

}  // namespace tso::harmonize
