#include "analysis/beatgrid/beat_tracker.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "analysis/ipc/exception.h"

namespace tessaro::inference::beatgrid {
namespace {

// Activations are kept inside (0, 1) so that both observations have a finite logarithm.
constexpr double kActivationFloor = 1e-7;
// A run of beat states whose activation varies less than this has no peak of its own.
constexpr double kFlatActivation = 1e-4;

// Entries into the first state of one tempo: the source tempi and their log probabilities.
struct Entries {
  std::vector<int> sources;
  std::vector<double> logProbabilities;
};

std::vector<Entries> makeTransitions(const BeatStateSpace& space, double lambda) {
  const std::size_t n = space.intervals.size();
  std::vector<Entries> entries(n);
  for (std::size_t from = 0; from < n; ++from) {
    std::vector<double> probabilities(n);
    double sum = 0.0;
    for (std::size_t to = 0; to < n; ++to) {
      const double ratio = static_cast<double>(space.intervals[to]) / space.intervals[from];
      const double p = std::exp(-lambda * std::abs(ratio - 1.0));
      probabilities[to] = p > DBL_EPSILON ? p : 0.0;
      sum += probabilities[to];
    }
    for (std::size_t to = 0; to < n; ++to) {
      if (probabilities[to] <= 0.0) continue;
      entries[to].sources.push_back(static_cast<int>(from));
      entries[to].logProbabilities.push_back(std::log(probabilities[to] / sum));
    }
  }
  return entries;
}

// What a forward decoding step reads and changes; a copy taken before a step lets a block of
// steps be decoded again.
struct DecodingState {
  std::vector<double> values;
  std::vector<int> rotation;
  std::vector<double> offset;
};

double clampActivation(float value) {
  const double v = value;
  return v > kActivationFloor ? (v < 1.0 - kActivationFloor ? v : 1.0 - kActivationFloor) : kActivationFloor;
}

}  // namespace

BeatStateSpace makeBeatStateSpace(const BeatgridParams& params) {
  if (!(params.fps > 0.0 && params.minBpm > 0.0 && params.maxBpm >= params.minBpm)) {
    throw InferenceError("beat tracker: tempo limits give no beat interval");
  }
  const double shortest = 60.0 * params.fps / params.maxBpm, longest = 60.0 * params.fps / params.minBpm;
  const int low = std::max(1, static_cast<int>(std::lround(shortest)));
  const double high = std::round(longest);
  if (!(high >= low) || high - low >= std::numeric_limits<std::uint16_t>::max()) {
    throw InferenceError("beat tracker: tempo limits give no usable beat intervals");
  }
  BeatStateSpace space;
  const int all = static_cast<int>(high) - low + 1;
  if (params.numTempi <= 0 || params.numTempi >= all) {
    for (int interval = low; interval <= static_cast<int>(high); ++interval) space.intervals.push_back(interval);
  } else {
    // More log-spaced points until enough distinct whole intervals remain after rounding.
    for (int points = params.numTempi; static_cast<int>(space.intervals.size()) < params.numTempi; ++points) {
      space.intervals.clear();
      for (int k = 0; k < points; ++k) {
        const double exponent = std::log2(static_cast<double>(low)) +
                                (std::log2(high) - std::log2(static_cast<double>(low))) * k / std::max(1, points - 1);
        const int interval = static_cast<int>(std::lround(std::exp2(exponent)));
        if (space.intervals.empty() || space.intervals.back() != interval) space.intervals.push_back(interval);
      }
    }
  }
  for (const int interval : space.intervals) {
    space.firstStates.push_back(space.stateCount);
    space.stateCount += interval;
  }
  return space;
}

std::optional<std::vector<int>> trackBeats(std::span<const float> activation, const BeatgridParams& params,
                                           const std::function<bool()>& cancelled,
                                           const std::function<void(double)>& progress, std::size_t checkpointFrames) {
  if (!(params.observationLambda > 1.0)) throw InferenceError("beat tracker: observationLambda must be above 1");
  const BeatStateSpace space = makeBeatStateSpace(params);
  const std::size_t frames = activation.size();
  std::vector<int> beats;
  if (frames == 0) return beats;
  const std::size_t tempi = space.intervals.size();
  const std::vector<Entries> entries = makeTransitions(space, params.transitionLambda);
  const double lambda = params.observationLambda;

  // Positions p of a chain with p / interval < 1 / lambda observe a beat.
  std::vector<int> beatPositions(tempi);
  for (std::size_t i = 0; i < tempi; ++i) {
    int count = 0;
    while (count * lambda < space.intervals[i]) ++count;
    beatPositions[i] = count;
  }

  // Each chain is a ring: position p lives at values[first + (rotation + p) mod interval], plus the
  // chain's offset, which carries the observation that all its non-beat states share.
  DecodingState state{std::vector<double>(static_cast<std::size_t>(space.stateCount),
                                          -std::log(static_cast<double>(space.stateCount))),
                      std::vector<int>(tempi, 0), std::vector<double>(tempi, 0.0)};
  std::vector<double> entering(tempi), leaving(tempi);

  const auto slot = [&](std::size_t i, int p) {
    const int interval = space.intervals[i];
    return static_cast<std::size_t>(space.firstStates[i] + (state.rotation[i] + p) % interval);
  };
  const auto observe = [&](std::size_t t) {
    const double a = clampActivation(activation[t]);
    const double beat = std::log(a), other = std::log((1.0 - a) / (lambda - 1.0));
    for (std::size_t i = 0; i < tempi; ++i) {
      state.offset[i] += other;
      for (int p = 0; p < beatPositions[i]; ++p) state.values[slot(i, p)] += beat - other;
    }
  };
  // Frame t from frame t - 1; the source tempo of each tempo's first state goes to `sources`.
  const auto step = [&](std::size_t t, std::uint16_t* sources) {
    for (std::size_t j = 0; j < tempi; ++j) leaving[j] = state.values[slot(j, space.intervals[j] - 1)] + state.offset[j];
    for (std::size_t i = 0; i < tempi; ++i) {
      double best = -std::numeric_limits<double>::infinity();
      int bestSource = 0;
      const Entries& into = entries[i];
      for (std::size_t e = 0; e < into.sources.size(); ++e) {
        const double v = leaving[static_cast<std::size_t>(into.sources[e])] + into.logProbabilities[e];
        if (v > best) {
          best = v;
          bestSource = into.sources[e];
        }
      }
      entering[i] = best;
      sources[i] = static_cast<std::uint16_t>(bestSource);
    }
    for (std::size_t i = 0; i < tempi; ++i) {
      // Every position moves one on; the last one's slot becomes the new first position.
      state.rotation[i] = (state.rotation[i] + space.intervals[i] - 1) % space.intervals[i];
      state.values[slot(i, 0)] = entering[i] - state.offset[i];
    }
    observe(t);
  };

  // The source tempi of every step would take 2 bytes a tempo a frame (over 120 MB for an hour).
  // Long activations keep only the state at the start of each block of steps instead, and the
  // walk back decodes each block again from its start, from the last block to the first; the
  // decoding is the same, so are the sources.
  const std::size_t steps = frames - 1;
  const std::size_t stateBytes = static_cast<std::size_t>(space.stateCount) * sizeof(double) + tempi * (sizeof(int) + sizeof(double));
  std::size_t block = checkpointFrames;
  if (block == 0) {
    block = steps * tempi * sizeof(std::uint16_t) <= kSinglePassSourceBytes
                ? std::max<std::size_t>(steps, 1)
                : static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(steps) * static_cast<double>(stateBytes) /
                                                               static_cast<double>(tempi * sizeof(std::uint16_t)))));
  }
  const std::size_t blocks = std::max<std::size_t>(1, (steps + block - 1) / block);
  const bool twoPasses = blocks > 1;
  const double passShare = twoPasses ? 0.5 : 1.0;
  std::vector<std::uint16_t> sourceOf(std::min(steps, block) * tempi);
  std::vector<DecodingState> checkpoints;
  if (twoPasses) checkpoints.reserve(blocks);

  observe(0);
  for (std::size_t t = 1; t < frames; ++t) {
    if (twoPasses && (t - 1) % block == 0) checkpoints.push_back(state);
    step(t, sourceOf.data() + (twoPasses ? 0 : (t - 1) * tempi));
    if (t % kViterbiBlockFrames == 0) {
      if (cancelled && cancelled()) return std::nullopt;
      if (progress) progress(passShare * static_cast<double>(t) / static_cast<double>(frames));
    }
  }

  // The most likely last state, then back along the chains and their entries.
  std::size_t tempo = 0;
  int position = 0;
  double best = -std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < tempi; ++i) {
    for (int p = 0; p < space.intervals[i]; ++p) {
      const double v = state.values[slot(i, p)] + state.offset[i];
      if (v > best) {
        best = v;
        tempo = i;
        position = p;
      }
    }
  }
  // Per frame of the walk: whether it is in a beat state, and whether that state is its chain's
  // first or last beat position (a run of beat states cut off by either end of the activation).
  std::vector<char> onBeat(frames), runStart(frames), runEnd(frames);
  const auto mark = [&](std::size_t t) {
    onBeat[t] = position < beatPositions[tempo] ? 1 : 0;
    runStart[t] = position == 0 ? 1 : 0;
    runEnd[t] = position == beatPositions[tempo] - 1 ? 1 : 0;
  };
  std::size_t t = frames - 1;
  std::size_t redone = 0;
  for (std::size_t b = blocks; b-- > 0;) {
    const std::size_t first = b * block + 1;  // the block's steps: first to t
    if (twoPasses) {
      state = std::move(checkpoints[b]);
      checkpoints.pop_back();
      for (std::size_t u = first; u <= t; ++u) {
        step(u, sourceOf.data() + (u - first) * tempi);
        if (++redone % kViterbiBlockFrames == 0) {
          if (cancelled && cancelled()) return std::nullopt;
          if (progress) progress(0.5 + 0.5 * static_cast<double>(redone) / static_cast<double>(frames));
        }
      }
    }
    for (; t >= first; --t) {
      mark(t);
      if (position > 0) {
        --position;
      } else {
        tempo = sourceOf[(t - first) * tempi + tempo];
        position = space.intervals[tempo] - 1;
      }
    }
  }
  mark(0);
  // Runs of beat states; a run without a peak (the walk keeping the beat through silence) takes the
  // phase of the nearest earlier run that had one (else the first later one) instead of its first frame.
  struct Run {
    std::size_t start, end, peak;
    bool flat;
  };
  std::vector<Run> runs;
  for (std::size_t t = 0; t < frames;) {
    if (!onBeat[t]) {
      ++t;
      continue;
    }
    Run run{t, t, t, false};
    double lowest = clampActivation(activation[t]);
    for (; t < frames && onBeat[t]; ++t) {
      if (clampActivation(activation[t]) > clampActivation(activation[run.peak])) run.peak = t;
      lowest = std::min(lowest, clampActivation(activation[t]));
    }
    run.end = t;
    run.flat = clampActivation(activation[run.peak]) - lowest < kFlatActivation;
    // A run cut off by an end of the activation is a beat only when the activation rises into its
    // peak from the side that lies inside; otherwise the walk merely ran out of frames mid-beat.
    const double top = clampActivation(activation[run.peak]);
    if (run.start == 0 && !runStart[0] && run.end < frames && !(top > clampActivation(activation[run.end]))) continue;
    if (run.end == frames && !runEnd[frames - 1] && run.start > 0 && !(top > clampActivation(activation[run.start - 1]))) {
      continue;
    }
    runs.push_back(run);
  }
  std::optional<std::size_t> phase;
  for (const Run& run : runs) {
    if (!run.flat && runStart[run.start]) {
      phase = run.peak - run.start;
      break;
    }
  }
  for (const Run& run : runs) {
    std::size_t peak = run.peak;
    if (run.flat) {
      peak = std::min(run.start + phase.value_or(0), run.end - 1);
    } else if (runStart[run.start]) {
      phase = run.peak - run.start;
    }
    beats.push_back(static_cast<int>(peak));
  }
  if (progress) progress(1.0);
  return beats;
}

}  // namespace tessaro::inference::beatgrid
