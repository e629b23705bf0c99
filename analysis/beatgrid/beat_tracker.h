#pragma once
// Beat tracking over a beat activation (one value in [0, 1] per frame) with a dynamic Bayesian
// network: each tempo is a chain of as many states as its beat interval has frames, walked one state
// per frame; from a chain's last state the walk may enter the first state of any tempo, with a
// probability falling as exp(-transitionLambda x |interval ratio - 1|). The first
// 1 / observationLambda of each chain are beat states, which observe the activation a, the others
// (1 - a) / (observationLambda - 1). Viterbi decoding gives the most likely walk; each run of beat
// states on it gives one beat at its highest activation.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "analysis/beatgrid/beatgrid_params.h"

namespace tessaro::inference::beatgrid {

struct BeatStateSpace {
  std::vector<int> intervals;    // beat interval in frames of each tempo, ascending
  std::vector<int> firstStates;  // index of each tempo's first state
  int stateCount = 0;
};

// Intervals from round(60 x fps / maxBpm) to round(60 x fps / minBpm) frames: every whole interval
// when numTempi is 0 or at least their number, else numTempi intervals spaced evenly on a log scale.
// Throws InferenceError for limits that give no interval.
BeatStateSpace makeBeatStateSpace(const BeatgridParams& params);

// Frames decoded between cancel checks and progress reports.
inline constexpr int kViterbiBlockFrames = 256;

// Up to this many bytes of source tempi (2 a tempo a frame) the decoding keeps them all; a longer
// activation is decoded twice instead, keeping only a copy of the state at the start of each block
// of frames, so that its memory grows with the square root of its length.
inline constexpr std::size_t kSinglePassSourceBytes = 16u << 20;

// Beat frames, ascending; none when cancelled() answered true between two blocks of frames.
// progress receives the share of the decoding done, 0 to 1. checkpointFrames gives the frames of
// each block of the second decoding (0: chosen by the length as above); the beats do not depend on it.
std::optional<std::vector<int>> trackBeats(std::span<const float> activation, const BeatgridParams& params,
                                           const std::function<bool()>& cancelled,
                                           const std::function<void(double)>& progress,
                                           std::size_t checkpointFrames = 0);

}  // namespace tessaro::inference::beatgrid
