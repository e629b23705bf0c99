#pragma once
// Generated audio and answer bookkeeping shared by the stretch tests.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/stretch/events/event_data_out.h"

namespace tessaro::audio_engine::stretch::testing {

// Band-limited noise with a few tones: no period the splice searches could confuse. `peak` scales
// it; a few samples beyond 1 appear when peak is above 1.
inline std::vector<float> testSignal(std::size_t frames, std::uint32_t seed, double peak = 0.6) {
  std::vector<float> samples(frames);
  std::uint32_t state = seed * 2654435761u + 1;
  double smooth = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    state = state * 1664525u + 1013904223u;
    const double white = static_cast<double>(state >> 8) / 8388608.0 - 1.0;
    smooth = 0.7 * smooth + 0.3 * white;
    const double t = static_cast<double>(i) / 44100.0;
    const double tones = 0.5 * std::sin(2 * M_PI * 220.0 * t) + 0.3 * std::sin(2 * M_PI * 331.0 * t + seed);
    samples[i] = static_cast<float>(peak * (0.6 * smooth + 0.4 * tones) * 1.4);
  }
  return samples;
}

// The answers of one conversation, and the output they carry laid out by output frame.
struct Transcript {
  std::vector<EventDataOut> answers;

  std::vector<float> left() const { return laidOut(true); }
  std::vector<float> right() const { return laidOut(false); }

  std::vector<float> laidOut(bool leftSide) const {
    std::vector<float> output;
    for (const EventDataOut& answer : answers) {
      if (answer.frames <= 0) continue;
      const auto end = static_cast<std::size_t>(answer.outputOffset) + answer.left.size();
      if (output.size() < end) output.resize(end, 0.0f);
      const std::vector<float>& plane = leftSide ? answer.left : answer.right;
      std::copy(plane.begin(), plane.end(), output.begin() + answer.outputOffset);
    }
    return output;
  }
};

// What is wrong with the order of a conversation's answers, or an empty text: set-up answers
// first, then per request in sequence order its chunks, contiguous in output frames from
// firstOffset on, each of `frames` samples within [-1, 1], then exactly one end marker.
inline std::string orderProblems(const std::vector<EventDataOut>& answers, const std::vector<std::uint32_t>& sequences,
                                 std::int32_t firstOffset) {
  std::size_t at = 0;
  while (at < answers.size() && answers[at].name == kInitializedAnswer) ++at;
  std::int64_t next = firstOffset;
  for (const std::uint32_t sequence : sequences) {
    for (; at < answers.size() && answers[at].done == 0; ++at) {
      const EventDataOut& chunk = answers[at];
      if (chunk.name != kReplyAnswer) return "answer " + std::to_string(at) + " is " + chunk.name;
      if (chunk.sequence != sequence) return "chunk of sequence " + std::to_string(chunk.sequence) + " in request " + std::to_string(sequence);
      if (chunk.frames <= 0 || chunk.left.size() != static_cast<std::size_t>(chunk.frames) || chunk.right.size() != chunk.left.size()) {
        return "chunk " + std::to_string(at) + " holds " + std::to_string(chunk.left.size()) + " of " + std::to_string(chunk.frames) + " frames";
      }
      if (chunk.outputOffset != next) {
        return "chunk " + std::to_string(at) + " starts at " + std::to_string(chunk.outputOffset) + ", not " + std::to_string(next);
      }
      next += chunk.frames;
      for (std::size_t i = 0; i < chunk.left.size(); ++i) {
        if (!(std::fabs(chunk.left[i]) <= 1.0f && std::fabs(chunk.right[i]) <= 1.0f)) return "a sample beyond 1 in chunk " + std::to_string(at);
      }
    }
    if (at == answers.size()) return "no end marker for request " + std::to_string(sequence);
    const EventDataOut& marker = answers[at++];
    if (marker.name != kReplyAnswer || marker.sequence != sequence || marker.frames != 0 || !marker.left.empty()) {
      return "bad end marker for request " + std::to_string(sequence);
    }
    if (marker.outputOffset != next) return "end marker of " + std::to_string(sequence) + " at " + std::to_string(marker.outputOffset);
  }
  if (at != answers.size()) return std::to_string(answers.size() - at) + " answers after the last end marker";
  return {};
}

}  // namespace tessaro::audio_engine::stretch::testing
