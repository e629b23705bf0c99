#pragma once
// A mix of 100,000 beats whose vocals are turned down throughout, so that an export or an export
// play needs its stems from the first beat to the last, on an engine with a stems controller but
// no stem worker: every queued job fails at once and is reported.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "engine/stems/service/controller/stems_controller.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::engine::testing {

struct LongStemsMix {
  static constexpr std::int32_t kBeats = 100000;
  LongStemsMix() {
    timeline::fixtures::AudioShape shape;
    shape.beats = kBeats;
    records.addAudio("a0", shape)["filePath"] = folder.file("tone.wav").string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
    records.addAutomation("v0", "m0", "virtual-stems-vocals", {{0, 0.6}, {kBeats, 0.6}});
    EngineOptions options;
    options.events = &events;
    options.stemCache = folder.file("stems");
    options.stems = StemsOptions{folder.file("no-stem-worker"), folder.file("no-models"), {}};
    engine = std::make_unique<Engine::Impl>(std::move(options));
    EXPECT_TRUE(engine->loadProject(records.changeSet()).accepted);
  }
  // Whether a stem job was ever queued.
  bool queuedStems() const {
    const std::vector<std::string> seen = events.events();
    const bool failed = std::any_of(seen.begin(), seen.end(),
                                    [](const std::string& event) { return event.rfind("stemsFailed ", 0) == 0; });
    return failed || engine->stemsController()->hasWork("a0", 0, std::int64_t{1} << 40);
  }

  codec::testing::TempFolder folder;
  timeline::fixtures::ProjectRecords records;
  RecordingEventSink events;
  std::unique_ptr<Engine::Impl> engine;
};

}  // namespace tessaro::audio_engine::engine::testing
