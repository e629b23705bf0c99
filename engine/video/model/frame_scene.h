#pragma once
// The whole scene of one frame: the side it shows, the side being left during a transition, the
// transition's progress, the effects and, for variable-frame-rate exports, the repeat key.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/video/model/scene_state.h"

namespace tessaro::audio_engine::video {

struct FrameScene {
  SceneState current;
  std::optional<SceneState> outgoingSide;
  bool animated = false;           // the current record draws something that moves with the audio
  bool outgoingParticles = false;  // showParticles of the outgoing record
  // The transition fields are 0 or empty without an outgoing side.
  std::string transitionStyle;
  double transitionProgress = 0;  // 0 to 1, after this frame
  double remainingMs = 0;         // after this frame
  double totalMs = 0;
  double remainingBeforeMs = 0;  // before this frame
  std::int32_t transitionIndex = 0;  // transitions started so far
  bool bassVignette = false;
  double fade = 0;  // 0 to 1, 1 being black
  const TrackEntry* track = nullptr;
  const TrackEntry* beatTrack = nullptr;
  std::string repeatKey;
  bool mayRepeat = false;
};

}  // namespace tessaro::audio_engine::video
