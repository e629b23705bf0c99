#pragma once
// A scratch passage planned for rendering: a plain value that holds everything the rendering
// needs (no reference into the schedule, the timelines or the controls), so that it can be
// rendered on any thread, compared with the job of a later plan, and asked beforehand which stem
// segments its reads need.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/scratch/audio/stem_gain.h"

namespace tessaro::audio_engine::render {

// A source span to read: the plain source when stems is unset, else the sum of the listed stem
// reads, each with its gain ramp.
struct ScratchRead {
  double startSeconds = 0.0;
  double endSeconds = 0.0;
  std::optional<std::vector<StemGain>> stems;

  bool operator==(const ScratchRead&) const = default;
};

// One whole mix beat of the passage, with the part of it inside the passage.
struct ScratchBeat {
  std::int32_t beat = 0;
  // The beat in the clip's control time.
  double clipBeat = 0.0;
  // No source position: a beat before the clip's first beat.
  bool silent = false;
  // Source seconds at the beat and its end, and of the part inside the passage.
  double srcStart = 0.0;
  double srcEnd = 0.0;
  double srcFrom = 0.0;
  double srcTo = 0.0;
  // Output seconds from the start of the passage's first beat, likewise.
  double outStart = 0.0;
  double outEnd = 0.0;
  double outFrom = 0.0;
  double outTo = 0.0;

  bool operator==(const ScratchBeat&) const = default;
};

struct ScratchJob {
  std::string sourceKey;
  std::int32_t channel = 0;
  double sampleRate = 44100.0;
  // The passage has beats and a sample; an unplanned job renders nothing.
  bool planned = false;
  std::vector<ScratchBeat> beats;
  // One per beat: what it plays without the scratch.
  std::vector<ScratchRead> beatReads;
  // The source beat the pattern scratches.
  ScratchRead sample;
  double sampleBeatSeconds = 0.0;
  // The "professional" profile, or a scratch duration: the beats last the mix's beats.
  bool tempoFromMix = false;
  std::string dna;
  // 1 for the "professional" profile, else 0.
  std::int32_t professional = 0;
  // Scratch beats per DNA beat, when finite and above 0.
  std::optional<double> durationBeats;
  double easing = 1.0;
  double msPerUnit = 33.66;

  // Fields compare with ==: a NaN makes two jobs differ.
  bool operator==(const ScratchJob&) const = default;
};

// A stem segment range that a job's reads need.
struct StemRead {
  std::string sourceKey;
  std::int32_t stem = 0;
  std::int64_t firstFrame = 0;
  std::int64_t frames = 0;

  bool operator==(const StemRead&) const = default;
};

}  // namespace tessaro::audio_engine::render
