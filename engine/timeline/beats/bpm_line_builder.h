#pragma once
// The mix's bpm line: a list of (mix beat, bpm) points, from the project's fixed tempo settings or
// from the clips of the main lane (their audio's tempo changes, their bpm automation and the tempo
// ramps of their transitions).
#include <cstdint>
#include <vector>

#include "engine/model/records/audio_record.h"
#include "engine/timeline/mix/mix_timeline.h"

namespace tessaro::audio_engine::timeline::runtime {

class BpmLineBuilder {
public:
  explicit BpmLineBuilder(const MixTimeline& timeline);

  std::vector<BpmPoint> build();

private:
  // Adds the point unless its beat lies before the last one; the first point above beat 0 brings a
  // point at beat 0 with the same bpm.
  void add(double beat, double bpm);
  void addPoints(const std::vector<BpmPoint>& points);
  // Returns the clip's new bpm, or none when the rest of its steps are skipped.
  std::optional<double> addTransition(const ClipTimeline& clip, double bpm);
  std::optional<double> addClipTempo(const ClipTimeline& clip, std::size_t position);
  void addAutomation(const ClipTimeline& clip, std::size_t position);

  const MixTimeline& timeline_;
  const model::Project& project_;
  const std::vector<ClipTimeline*>& clips_;
  std::vector<BpmPoint> points_;
  double lastBeat_ = -1.0;
};

// The bpm of a list of tempo changes at a source beat number: interpolated between the changes
// around it, the first or last outside them, the default for an empty list.
double tempoAt(const std::vector<model::BpmPoint>& list, double beatNr, double fallback);
// The clip's mixBpm over its audioBpm when the mixData sets one, else 1.
double clipTempoScale(const ClipTimeline& clip);
double clipBpmAt(const ClipTimeline& clip, double mixBeat);
// The audio's tempo changes at the mix beats where they play, strictly between from and to.
std::vector<BpmPoint> clipTempoPoints(const ClipTimeline& clip, double from, double to);
double clipBpmBefore(const ClipTimeline& clip, double mixBeat);

}  // namespace tessaro::audio_engine::timeline::runtime
