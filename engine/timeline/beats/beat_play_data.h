#pragma once
// What one beat of a clip plays: the source time and length, the source beat it comes from, and
// marks for beats that step at another tempo, are scratched or were moved by an effect.
#include <cstdint>
#include <optional>

namespace tessaro::audio_engine::timeline {

struct BeatPlayData {
  // Source seconds at which the beat's audio starts; -1 for silence.
  double time = 0.0;
  // Source seconds that the beat spans; 0: nothing further plays.
  double duration = 0.0;
  // Index into the clip's beats, or one of the marks below.
  std::int32_t sourceBeat = 0;
  // Clip beat at which the playing step starts, the clip beats one step consumes and the steps made
  // from one clip beat: a consumer scales the beat's tempo by stepsPerBeat / stepBeats.
  std::optional<double> stepBeat{};
  std::optional<std::int32_t> stepBeats{};
  std::optional<std::int32_t> stepsPerBeat{};
  // Set when the beat is scratched.
  std::optional<std::int32_t> scratchSeed{};
  // The source time and length before an effect moved the beat.
  std::optional<double> baseTime{};
  std::optional<double> baseDuration{};

  static constexpr std::int32_t silence = -1;
  // A beat past the mapped beats of a transition whose tempos do not sync.
  static constexpr std::int32_t pastNoSyncBeats = -200;
  // A position of a clip that does not follow the mix's beat grid.
  static constexpr std::int32_t unquantizedPosition = -300;
  // A mark that consumers skip.
  static constexpr std::int32_t skipped = -400;

  bool operator==(const BeatPlayData&) const = default;
};

// Which audio a scratched beat asks for: the scratch's own (it follows the scratch trajectory), or
// the clip's regular audio, in which a scratched beat is silent because the scratch renders apart.
enum class ScratchAudio : std::int32_t { clip = 0, scratch = 1 };

}  // namespace tessaro::audio_engine::timeline
