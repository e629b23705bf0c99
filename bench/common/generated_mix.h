#pragma once
// The generated mix the engine's benchmarks play and export: one tone file made with the ffmpeg
// CLI, played by `tracks` mix tracks of `trackBeats` beats each at 120 bpm, every one pitch-shifted
// (so stretched), scratched once a quarter of the way in, and joined to the next by a transition.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::bench {

struct GeneratedMix {
  static constexpr int kRate = 44100;
  static constexpr int kTransitionBeats = 8;
  static constexpr double kPitchSemitones = 1.0;

  GeneratedMix(int tracks, int trackBeats) {
    namespace fixtures = timeline::fixtures;
    file = codec::testing::makeTone(folder.file("a0.flac"), kRate, 2, trackBeats * 0.5 + 1.0, {"-c:a", "flac"});
    fixtures::AudioShape shape;
    shape.beats = trackBeats;
    records.addAudio("a0", shape)["filePath"] = file.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = kRate;
    for (int i = 0; i < tracks; ++i) {
      const std::string n = std::to_string(i);
      records.addMixTrack("m" + n, "a0");
      records.record(model::Table::mixData, "m" + n)["pitch"] = kPitchSemitones;
      records.addTrackEffect("s" + n, "m" + n, trackBeats / 4, 4,
                             nlohmann::json::array({fixtures::effectItem("AE_ScratchBabyE")}));
      if (i + 1 < tracks) records.addTransition("t" + n, "m" + n, kTransitionBeats)["mixTrackAnchor"] = 1;
    }
  }

  codec::testing::TempFolder folder;
  std::filesystem::path file;
  timeline::fixtures::ProjectRecords records;
};

}  // namespace tessaro::audio_engine::bench
