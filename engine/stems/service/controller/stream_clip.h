#pragma once
// Where the streamed tracks of a play are at a mix beat: the play's clips whose source is a stream
// URL, each with its source position at every mix beat it spans.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaro::audio_engine::timeline::runtime {
class MixTimeline;
}

namespace tessaro::audio_engine::engine {

// The clip's source position (seconds) at the start of a mix beat, and the source seconds it plays
// during the beat; both NaN where the clip has no beat data.
struct BeatPosition {
  double position = 0;
  double advance = 0;
};

struct StreamClip {
  std::string url;
  double startBeat = 0;
  double endBeat = 0;
  std::int32_t firstBeat = 0;  // floor(startBeat): the mix beat of beats[0]
  std::vector<BeatPosition> beats;  // one per mix beat up to ceil(endBeat) - 1
};

struct StreamPosition {
  std::string url;
  double position = 0;  // seconds

  bool operator==(const StreamPosition&) const = default;
};

// The streamed clips of the timeline's main clips, then of its sample clips; none when it has none.
std::shared_ptr<const std::vector<StreamClip>> streamClips(const timeline::runtime::MixTimeline& mix);
// The position of every clip that plays at the beat, in the clips' order; nothing for a beat that is
// not finite.
std::vector<StreamPosition> streamPositions(const std::vector<StreamClip>& clips, double mixBeat);

}  // namespace tessaro::audio_engine::engine
