#pragma once
// One whole clip beat as the stretcher sees it: where it lies in the source and in the stretcher's
// output, how it is stretched and pitched, and its stem gains.
#include <cstdint>

namespace tessaro::audio_engine::schedule {

struct StretchSegment {
  // Source seconds where the beat starts, and its length cut one sample before the audio's end.
  double sourceStart = 0;
  double sourceLength = 0;
  // Output seconds of the stretcher; the first beat starts at 0.5.
  double outputStart = 0;
  double outputLength = 0;
  // Rubber Band option bits of the clip.
  std::uint64_t stretcherOptions = 0;
  double timeRatio = 1;
  double pitchRatio = 1;
  // The beat needs the stretcher, or lies inside a stretched run.
  bool active = false;
  // The beat changes pitch, tempo or stem mix.
  bool transformed = false;
  // Stem gains after the lane's factors; -1 means the stem control is off.
  double vocals = -1;
  double drums = -1;
  double bass = -1;
  double melody = -1;
  double vocalsHq = -1;
  double instrumentalHq = -1;

  bool operator==(const StretchSegment&) const = default;
};

}  // namespace tessaro::audio_engine::schedule
