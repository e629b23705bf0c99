// Splicing the stretcher's output onto the unstretched source: the head of a new stretcher is
// aligned with what played just before it and cross-faded in; the tail of a passage is warped so
// that it ends in phase with the source at the end point, and cross-faded into the source itself.
#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "engine/stretch/handlers/base_stretch_handler.h"

namespace tessaro::audio_engine::stretch {
namespace {

// The input comparison reads head frames 1024 to 2047, so a head shorter than 2048 frames is not
// searched at all.
constexpr int kHeadSearchLags = 384;
constexpr int kHeadWindow = 1024;
constexpr int kHeadMinFrames = 2048;
constexpr int kTailWindow = 2048;
constexpr int kTailSearchLag = 200;
constexpr int kFadeFrames = 192;
constexpr double kMinWarp = 0.9985;
constexpr double kMaxWarp = 1.0015;

// Normalised to the range -1 to 1, so the loudness of either side does not affect the score. The
// small term under the root makes silence score 0 instead of dividing 0 by 0.
double correlation(const float* a, const float* b, int frames) {
  double ab = 0, aa = 0, bb = 0;
  for (int i = 0; i < frames; ++i) {
    ab += static_cast<double>(a[i]) * b[i];
    aa += static_cast<double>(a[i]) * a[i];
    bb += static_cast<double>(b[i]) * b[i];
  }
  return ab / std::sqrt(aa * bb + 1e-12);
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ab = 0, aa = 0, bb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    ab += a[i] * b[i];
    aa += a[i] * a[i];
    bb += b[i] * b[i];
  }
  return ab / std::sqrt(aa * bb + 1e-12);
}

double energyOf(const float* samples, int from, int to) {
  double sum = 0;
  for (int i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return sum;
}

// The curve passes exactly through the samples: x = 5.25 reads samples 4 to 7 with t = 0.25, and a
// whole x returns its own sample. Near the ends the callback is asked for indices outside the data
// and has to answer them itself.
template <typename Sample>
double catmullRom(double x, const Sample& sample) {
  const double floor = std::floor(x);
  const double t = x - floor;
  const auto n = static_cast<std::int64_t>(floor);
  const double s0 = sample(n - 1), s1 = sample(n), s2 = sample(n + 1), s3 = sample(n + 2);
  return s1 + 0.5 * t * ((s2 - s0) + t * ((2 * s0 - 5 * s1 + 4 * s2 - s3) + t * (3 * (s1 - s2) + s3 - s0)));
}

// Catmull-Rom on the held-back tail, its first and last samples repeated beyond its ends.
double tailCubic(const std::vector<float>& tail, double x) {
  const auto last = static_cast<std::int64_t>(tail.size()) - 1;
  return catmullRom(x, [&](std::int64_t i) { return static_cast<double>(tail[static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, last))]); });
}

}  // namespace

// Linear read of the left input ring at an absolute input frame. Both neighbours must have been
// fed, and the negated test also turns NaN into 0. Without recentOnly there is no check for
// overwritten frames, so the caller should ask only for positions still held.
double BaseStretchHandler::ringLinear(double position, bool recentOnly) const {
  if (!(position >= 0) || position + 1 >= ringTotal_ || (recentOnly && position < ringTotal_ - kRingFrames)) return 0;
  const double floor = std::floor(position);
  const auto at = static_cast<std::int64_t>(floor);
  const double a = ringL_[static_cast<std::size_t>(at % kRingFrames)];
  const double b = ringL_[static_cast<std::size_t>((at + 1) % kRingFrames)];
  return a + (b - a) * (position - floor);
}

// Catmull-Rom on the input ring: frames never fed, or already overwritten, read as 0.
double BaseStretchHandler::ringCubic(const std::vector<float>& ring, double position) const {
  if (!std::isfinite(position)) return 0;
  return catmullRom(position, [&](std::int64_t i) {
    if (i < 0 || static_cast<double>(i) >= ringTotal_ || static_cast<double>(i) < ringTotal_ - kRingFrames) return 0.0;
    return static_cast<double>(ring[static_cast<std::size_t>(i % kRingFrames)]);
  });
}

// Picks how many leading head frames to drop by scoring every offset, against the stored reference
// if source was passed through and the reference has its full length, otherwise against the input
// ring. Short, silent or poorly matching heads get the nominal offset.
int BaseStretchHandler::findHeadOffset() const {
  // A re-pitched head is no time-scaled copy of its input: a pitch near 1 still matches it at a
  // wrong lag, so the stretcher's own alignment holds.
  if (std::fabs(startPitch_ - 1) > 1e-6) return kNominalHeadOffset;
  const double r = startRatio_ > 0 ? startRatio_ : 1.0;
  if (headL_.size() < static_cast<std::size_t>(kHeadMinFrames)) return kNominalHeadOffset;
  const double energy = energyOf(headL_.data(), kHeadWindow, kHeadMinFrames);
  if (energy < 1e-9) return kNominalHeadOffset;
  const bool byReference = passedThrough_ && referenceL_.size() == static_cast<std::size_t>(kReferenceFrames);
  const double referenceEnergy = byReference ? energyOf(referenceL_.data(), 0, kReferenceFrames) : 0;

  std::vector<double> scores(kHeadSearchLags + 1);
  for (int j = 0; j <= kHeadSearchLags; ++j) {
    if (byReference) {
      const bool fits = static_cast<std::size_t>(j + kReferenceFrames) <= headL_.size();
      // -2 lies below any correlation, so an offset that does not fit cannot win. If no offset can
      // be scored, the best stays under 0.5 and the nominal offset is returned.
      scores[static_cast<std::size_t>(j)] =
          referenceEnergy <= 1e-12 || !fits ? -2 : correlation(headL_.data() + j, referenceL_.data(), kReferenceFrames);
      continue;
    }
    double product = 0, inputEnergy = 0;
    for (int k = 0; k < kHeadWindow; ++k) {
      // With offset j, head frame 1024 + k is output frame 1024 + k - j, and dividing by the ratio
      // gives its input frame. For r = 2, j = 24 and k = 0 that is 1000 / 2 = 500 frames past
      // passedThroughFrames_.
      const double g = ringLinear((k - j + kHeadWindow) / r + passedThroughFrames_, false);
      product += headL_[static_cast<std::size_t>(kHeadWindow + k)] * g;
      inputEnergy += g * g;
    }
    scores[static_cast<std::size_t>(j)] = product / std::sqrt(inputEnergy * energy + 1e-12);
  }
  const double best = *std::max_element(scores.begin(), scores.end());
  int chosen = 0;
  int distance = std::numeric_limits<int>::max();
  // Periodic material scores nearly the same at several offsets. Among those within 0.02 of the
  // best, the one nearest the nominal offset wins, and on equal distance the smaller j.
  for (int j = 0; j <= kHeadSearchLags; ++j) {
    if (scores[static_cast<std::size_t>(j)] >= best - 0.02 && std::abs(j - kNominalHeadOffset) < distance) {
      distance = std::abs(j - kNominalHeadOffset);
      chosen = j;
    }
  }
  return best < 0.5 ? kNominalHeadOffset : chosen;
}

// Ends head collection and emits the head from the chosen offset on, at most one block at a time.
// A negative limit means no cap; otherwise output stops at frame limit and the rest of the head is
// dropped.
void BaseStretchHandler::spliceHead(const EventDataIn& event, int limit) {
  if (!headCollecting_) return;
  headCollecting_ = false;
  const auto length = static_cast<int>(headL_.size());
  // findHeadOffset() reads passedThrough_, so it has to run before the flag is cleared below.
  int offset = std::min(findHeadOffset(), length);
  const bool fade = passedThrough_ && length >= offset + kReferenceFrames &&
                    referenceL_.size() == static_cast<std::size_t>(kReferenceFrames);
  passedThrough_ = false;
  int spliced = 0;
  while (offset < length) {
    int n = std::min(blockSize_, length - offset);
    if (limit >= 0) {
      const std::int64_t room = static_cast<std::int64_t>(limit) - outputPos_;
      if (room < 1) break;
      n = static_cast<int>(std::min<std::int64_t>(n, room));
    }
    spliceL_.assign(headL_.begin() + offset, headL_.begin() + offset + n);
    spliceR_.assign(headR_.begin() + offset, headR_.begin() + offset + n);
    for (int k = 0; fade && k < n && spliced + k < kReferenceFrames; ++k) {
      const int i = spliced + k;
      // Weight of the reference: 1 at i = 0, 0.5 halfway, close to 0 at the end. Counting i from
      // spliced lets the fade carry on across block boundaries.
      const double w = 0.5 + 0.5 * std::cos(i * std::numbers::pi / kReferenceFrames);
      const auto slot = static_cast<std::size_t>(k);
      spliceL_[slot] = static_cast<float>(spliceL_[slot] * (1 - w) + referenceL_[static_cast<std::size_t>(i)] * w);
      spliceR_[slot] = static_cast<float>(spliceR_[slot] * (1 - w) + referenceR_[static_cast<std::size_t>(i)] * w);
    }
    emitChunk(event, spliceL_.data(), spliceR_.data(), n);
    offset += n;
    spliced += n;
  }
  headL_.clear();
  headR_.clear();
}

// Fills the output still owed up to limit. It measures how far the tail is out of step with the
// source at endPos_, corrects that with a tiny change of rate, then fades into the source. The
// tail state is reset even when nothing is owed.
void BaseStretchHandler::spliceTail(const EventDataIn& event, int limit) {
  if (!tailCollecting_) return;
  tailCollecting_ = false;
  const std::int64_t owed = static_cast<std::int64_t>(limit) - outputPos_;
  const auto tailFrames = static_cast<std::int64_t>(tailL_.size());
  if (owed >= 1 && tailFrames > 0) {
    const double product = ratio_ * correction_;
    // The floor keeps the divisions by the candidate finite; a NaN product fails the comparison
    // and becomes 0.05 too.
    const double s = product >= 0.05 ? product : 0.05;
    double warp = s;
    double lag = 0;
    const double energy = tailFrames >= kTailWindow ? energyOf(tailL_.data(), 0, kTailWindow) : 0;
    if (tailFrames >= kTailWindow && endPos_ > 0 && energy > 1e-9) {
      double chosenBest = -std::numeric_limits<double>::infinity();
      double chosenWarp = s;
      int chosenLag = 0;
      std::vector<double> scores(2 * kTailSearchLag + 1);
      for (const double candidate : {s, 1.0, (s + 1) / 2}) {
        for (int j = -kTailSearchLag; j <= kTailSearchLag; ++j) {
          double sum = 0, inputEnergy = 0;
          for (int k = 0; k < kTailWindow; ++k) {
            // Tail frame k lies owed - k output frames before the end, which is that number
            // divided by the candidate in input frames. With owed = 3000, candidate 1.5 and k = 0
            // the source is read at endPos_ - 2000, shifted by j.
            const double g = ringLinear(endPos_ - static_cast<double>(owed - k) / candidate + j, true);
            sum += tailL_[static_cast<std::size_t>(k)] * g;
            inputEnergy += g * g;
          }
          scores[static_cast<std::size_t>(j + kTailSearchLag)] = sum / std::sqrt(inputEnergy * energy + 1e-12);
        }
        const double best = *std::max_element(scores.begin(), scores.end());
        int candidateLag = 0;
        int smallest = std::numeric_limits<int>::max();
        for (int j = -kTailSearchLag; j <= kTailSearchLag; ++j) {
          if (scores[static_cast<std::size_t>(j + kTailSearchLag)] >= best - 0.02 && std::abs(j) < smallest) {
            smallest = std::abs(j);
            candidateLag = j;
          }
        }
        if (best > chosenBest) {
          chosenBest = best;
          chosenWarp = candidate;
          chosenLag = candidateLag;
        }
      }
      // A lag at the edge of the range is refused, since the true peak may lie beyond it. The lag
      // then stays 0 and only a tail shorter than owed can bend the rate.
      if (chosenBest >= 0.45 && std::abs(chosenLag) < kTailSearchLag) {
        warp = chosenWarp;
        lag = chosenLag;
      }
    }
    // A positive lag means the tail runs ahead of the source and reaches the end warp * lag output
    // frames early. With owed = 20000, warp = 1, lag = 10 and a long enough tail, 19990 tail
    // frames are spread over 20000, a rate of 0.9995.
    const double covered = std::min(static_cast<double>(tailFrames), owed - warp * lag);
    const double rate = std::clamp(covered / static_cast<double>(owed), kMinWarp, kMaxWarp);

    // Where the cross-fade into the source ends: the placement whose tail and source agree best.
    std::int64_t off = std::clamp<std::int64_t>(owed / 4, 1, 768);
    if (off + 224 < owed) {
      // Keeps the whole fade inside the owed span: for owed = 1000, off is 250, last is 250 +
      // min(557, 640) = 807, and the fade starts 807 + 192 = 999 frames before the end.
      const std::int64_t last = off + std::min<std::int64_t>(owed - off - 193, 640);
      double best = -std::numeric_limits<double>::infinity();
      std::int64_t chosen = off;
      std::vector<double> tailSide(kFadeFrames), sourceSide(kFadeFrames);
      for (std::int64_t e = off; e <= last; e += 32) {
        for (int i = 0; i < kFadeFrames; ++i) {
          tailSide[static_cast<std::size_t>(i)] = tailCubic(tailL_, static_cast<double>(owed - i - e) * rate);
          sourceSide[static_cast<std::size_t>(i)] = ringCubic(ringL_, endPos_ - static_cast<double>(i + e));
        }
        const double score = correlation(tailSide, sourceSide);
        if (score > best) {
          best = score;
          chosen = e;
        }
      }
      off = chosen;
    }
    const std::int64_t fadeStart = std::min<std::int64_t>(owed, off + kFadeFrames);

    // The warped tail is read only where it holds frames: owed frames beyond that stay unwritten.
    const auto readable = std::min<std::int64_t>(owed, static_cast<std::int64_t>(std::floor((tailFrames - 1) / rate)) + 1);
    for (std::int64_t i = 0; i < readable;) {
      const auto n = static_cast<int>(std::min<std::int64_t>(blockSize_, readable - i));
      spliceL_.resize(static_cast<std::size_t>(n));
      spliceR_.resize(static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k, ++i) {
        const std::int64_t remaining = owed - i;
        double left = tailCubic(tailL_, static_cast<double>(i) * rate);
        double right = tailCubic(tailR_, static_cast<double>(i) * rate);
        if (remaining <= fadeStart) {
          // Weight of the tail, falling from 1 at fadeStart to 0 at off, after which only source
          // is heard. The division is reached only when off < remaining <= fadeStart, so the
          // divisor cannot be 0, even for owed = 1 where both are 1.
          const double w = remaining <= off
                               ? 0
                               : 0.5 - 0.5 * std::cos(static_cast<double>(remaining - off) * std::numbers::pi /
                                                      static_cast<double>(fadeStart - off));
          left = (1 - w) * ringCubic(ringL_, endPos_ - static_cast<double>(remaining)) + w * left;
          right = (1 - w) * ringCubic(ringR_, endPos_ - static_cast<double>(remaining)) + w * right;
        }
        spliceL_[static_cast<std::size_t>(k)] = static_cast<float>(left);
        spliceR_[static_cast<std::size_t>(k)] = static_cast<float>(right);
      }
      emitChunk(event, spliceL_.data(), spliceR_.data(), n);
    }
  }
  tailL_.clear();
  tailR_.clear();
  tailStart_ = -1;
}

}  // namespace tessaro::audio_engine::stretch
