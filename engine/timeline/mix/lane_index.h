#pragma once
// What sits on each lane of a finalised mix timeline, sorted for look-up by mix beat: the main lane,
// the sample lanes and the lanes that carry track effects, seen through the settle call's render
// scope. Immutable once built; any number of threads may query it.
#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/protocol/options/render_scope.h"
#include "engine/timeline/beats/beat_play_data.h"

namespace tessaro::audio_engine::timeline::runtime {

class ClipTimeline;
class EffectEntry;
class MixTimeline;

struct LaneEntry {
  const ClipTimeline* clip = nullptr;
  // The track effect, on effect lanes only.
  const EffectEntry* effect = nullptr;
  double start = 0.0;
  double end = 0.0;
  // The largest end of this entry and all entries before it in its list (JavaScript's Math.max).
  double maxEnd = 0.0;
};

struct LaneGroup {
  std::int32_t lane = 0;
  std::vector<LaneEntry> entries;
};

struct LanePlay {
  const ClipTimeline* clip = nullptr;
  std::optional<BeatPlayData> play;
  // The play's time when present, non-zero and not NaN, else 0.
  double time = 0.0;
  bool fromEffect = false;
};

class LaneIndex {
public:
  static LaneIndex build(const MixTimeline& timeline);

  // The beat lies in the entry's range: its own span, or its track's selected render range.
  bool entryCovers(const LaneEntry& entry, double beat) const;
  LanePlay playAt(std::int32_t lane, double beat, ScratchAudio audio) const;
  // playAt(lane, beat, audio) into answer, which it overwrites.
  void playInto(std::int32_t lane, double beat, ScratchAudio audio, LanePlay& answer) const;
  std::vector<const EffectEntry*> effectsAt(double beat, const ClipTimeline* clip) const;

  std::vector<LaneEntry> mainEntries;
  std::vector<LaneGroup> sampleLanes;
  std::vector<LaneGroup> effectLanes;
  const host::RenderScope* scope = nullptr;

private:
  // The lanes 0 to 63 that main entries use (bit n for lane n), and whether one uses another lane:
  // most lanes hold no main clip, and their look-ups skip the main list.
  std::uint64_t mainLaneMask_ = 0;
  bool mainLanesBeyondMask_ = false;
  // The lanes 0 to 63 that an entry of any list uses: a look-up of another lane finds nothing.
  std::uint64_t usedLaneMask_ = 0;
  // The position in sampleLanes and effectLanes of the group of each lane 0 to 63, -1 for none:
  // every look-up asks for both.
  std::array<std::int16_t, 64> sampleGroupOfLane_ = noGroups();
  std::array<std::int16_t, 64> effectGroupOfLane_ = noGroups();

  static constexpr std::array<std::int16_t, 64> noGroups() {
    std::array<std::int16_t, 64> none{};
    for (std::int16_t& position : none) position = -1;
    return none;
  }

  bool mayHoldMainEntry(std::int32_t lane) const;
  static std::array<std::int16_t, 64> groupsByLane(const std::vector<LaneGroup>& groups);
  static const std::vector<LaneEntry>* groupOfLane(const std::vector<LaneGroup>& groups,
                                                  const std::array<std::int16_t, 64>& byLane, std::int32_t lane);
  static void sortAndFill(std::vector<LaneEntry>& entries);
  bool passesTrackTest(const ClipTimeline& clip) const;
  bool passesEffectTest(const ClipTimeline& clip) const;
  const LaneEntry* findCovering(const std::vector<LaneEntry>& entries, std::int32_t lane, double beat,
                                bool binarySearch) const;
};

}  // namespace tessaro::audio_engine::timeline::runtime
