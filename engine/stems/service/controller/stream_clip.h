#pragma once
// Where the tracks of a play are at a mix beat: the play's clips, each with its source path (a file
// or a stream URL) and its source position at every mix beat it spans, and the positions of the
// clips that play at a beat. The streaming side reads the clips whose source is a stream URL; the
// engine keeps the clips of its last views for the positions under the audible block.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessaro::audio_engine::timeline::runtime {
class MixTimeline;
}

namespace tessaro::audio_engine::engine {

// The clip's source position (seconds) at the start of a mix beat, and the source seconds it plays
// during the beat; both NaN where the clip plays nothing of its source in the beat.
struct BeatPosition {
  double position = 0;
  double advance = 0;
};

struct StreamClip {
  std::string url;  // the source's path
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

// The clips whose source is a stream URL, of the timeline's main clips, then of its sample clips;
// none when it has none.
std::shared_ptr<const std::vector<StreamClip>> streamClips(const timeline::runtime::MixTimeline& mix);
// Every clip of the timeline, in the same order; none when it has none.
std::shared_ptr<const std::vector<StreamClip>> sourceClips(const timeline::runtime::MixTimeline& mix);
// The position of every clip that plays at the beat, in the clips' order; nothing for a beat that is
// not finite.
std::vector<StreamPosition> streamPositions(const std::vector<StreamClip>& clips, double mixBeat);

}  // namespace tessaro::audio_engine::engine
