// Exports through the engine's entry with TsoGain in the real effects library and plug-in host: a
// generated project that stretches and scratches renders and reports what it did, and a cancel
// during the render leaves no file; a tap-mode trace reports each lane's level before and after
// the effects; an export play through TsoGain's latency is heard to the mix's end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/core/trace/trace_recorder.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/play_listener.h"
#include "engine/engine/tests/tso_gain_records.h"
#include "engine/export/mix/export_cancelled.h"
#include "engine/export/sinks/partial_path.h"
#include "engine/timeline/tests/project_records.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;

std::string outDir() { return test_folders::out().string(); }

struct StretchScratchGain {
  // Without `stretchAndScratch`, the track plays as its source is, through TsoGain alone.
  explicit StretchScratchGain(bool stretchAndScratch = true) {
    ::setenv("TSO_PLUGIN_HOST_PATH", fs::absolute(outDir() + "/Tessaro Plugin Host").c_str(), 1);
    source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 16.0, {"-c:a", "pcm_s16le"});
    timeline::fixtures::AudioShape shape;
    shape.beats = 32;
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
    if (stretchAndScratch) {
      records.record(model::Table::mixData, "m0")["pitch"] = 2;
      records.addTrackEffect("scratch", "m0", 8, 4,
                             nlohmann::json::array({timeline::fixtures::effectItem("AE_ScratchBabyE")}));
    }
    const std::string bundle = (test_folders::tests() / "vst3" / "TsoGain.vst3").string();
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PLUGIN name=\"TsoGain\" format=\"VST3\" "
                            "category=\"\" manufacturer=\"\" version=\"\" file=\"" +
                            bundle + "\" uniqueId=\"0\" isInstrument=\"0\" numInputs=\"2\" numOutputs=\"2\"/>\n";
    records.project()["vstListEffects"] = nlohmann::json::array(
        {{{"vstId", "v1"},
          {"name", "TsoGain"},
          {"pluginType", "vst"},
          {"pluginDescription",
           {{"name", "TsoGain"}, {"identifierString", "TsoGain"}, {"format", "VST3"}, {"xml", xml}}},
          {"channelList", {{{"channelNr", 0}, {"instanceId", "gain"}}}}}});
    fs::create_directories(folder.file("assets"));
    EngineOptions options;
    exporter::EffectsOptions effects;
    effects.library = fs::absolute(outDir() + "/libfxrack_c.so");
    effects.assets = folder.file("assets");
    options.effects = effects;
    engine = std::make_unique<Engine::Impl>(std::move(options));
    EXPECT_TRUE(engine->loadProject(records.changeSet()).accepted);
  }
  // Lets TsoGain process, as the application's records switch a lane's plug-in on: the mix track
  // names the instance among its track effects, with a parameter whose default it lists.
  void processThroughGain() {
    records.project()["vstListEffects"][0]["parameters"] = nlohmann::json::array(
        {{{"name", "gain"}, {"controlName", "gain"}, {"group", "vst"}, {"definition", "Float:range>0..1,defval>0.5"}}});
    nlohmann::json& track = records.record(model::Table::mixData, "m0");
    track["trackEffects"] = nlohmann::json::array(
        {{{"id", "gain"}, {"vstId", "v1"}, {"parameters", nlohmann::json::array({{{"controlName", "gain/gain"}}})}}});
    track["controlDefaults"] = nlohmann::json::array({{{"controlName", "gain/gain"}, {"value", 0.5}}});
    EXPECT_TRUE(engine->loadProject(records.changeSet()).accepted);
  }
  ~StretchScratchGain() {
    engine.reset();
    ::unsetenv("TSO_PLUGIN_HOST_PATH");
  }
  codec::testing::TempFolder folder;
  fs::path source;
  timeline::fixtures::ProjectRecords records;
  std::unique_ptr<Engine::Impl> engine;
};

TEST(ExportEffectsTest, AStretchedScratchedProjectWithTsoGainRendersReportsAndCancelsCleanly) {
  StretchScratchGain mix;
  const fs::path output = mix.folder.file("mix.wav");
  exporter::ExportOptions options;
  options.output = exporter::FileSinkOptions{output, 0, 24, 320};
  options.timingReport = true;
  const exporter::ExportReport report = mix.engine->exportProject(nullptr, std::move(options));
  ASSERT_TRUE(fs::exists(output));
  EXPECT_FALSE(fs::exists(exporter::partialPath(output)));
  EXPECT_EQ(report.beats, 32u);
  EXPECT_GT(report.feedStatistics.requestsSent, 0u) << "the pitched track is stretched";
  EXPECT_GT(report.feedStatistics.scratchesRendered, 0u) << "the scratch is rendered";
  EXPECT_EQ(report.feedStatistics.givenUpRequests, 0u);
  EXPECT_EQ(report.feedStatistics.stretcherErrors, 0u);
  EXPECT_GE(report.effectsLatency, 0.0);
  EXPECT_NEAR(report.trimLatency, report.effectsLatency + report.extraDelay + 1024.0 / 44100.0, 1e-12);
  for (const std::string& line : report.diagnostics) {
    EXPECT_EQ(line.find("did not load"), std::string::npos) << line;
    EXPECT_EQ(line.find("plugin host"), std::string::npos) << line;
  }
  const std::vector<float> written = codec::testing::ffmpegDecode(output);
  ASSERT_EQ(written.size(), 2 * report.writtenFrames);
  double energy = 0.0;
  for (float sample : written) energy += double(sample) * sample;
  EXPECT_GT(energy, 1.0) << "the mix is not silent";

  const fs::path cancelled = mix.folder.file("cancelled.wav");
  exporter::ExportOptions again;
  again.output = exporter::FileSinkOptions{cancelled, 0, 16, 320};
  int beats = 0;
  again.onProgress = [&beats](const exporter::ExportProgress&) { ++beats; };
  again.isCancelled = [&beats] { return beats >= 12; };
  EXPECT_THROW(mix.engine->exportProject(nullptr, std::move(again)), exporter::ExportCancelled);
  EXPECT_FALSE(fs::exists(cancelled));
  EXPECT_FALSE(fs::exists(exporter::partialPath(cancelled)));
}

// A tap-mode trace of an export through TsoGain at its default of 0.5 on lane 0: each processAudio
// scope describes the lane before and after the effects, the reports name the taps the blocks went
// to and the counters carry the same levels, and the lane's tap after the effects is its tap
// before them at half the level.
TEST(ExportEffectsTest, ATapModeExportReportsEachLaneBeforeAndAfterTheEffects) {
  StretchScratchGain mix(false);
  mix.processThroughGain();
  core::trace::StartOptions recording;
  recording.mode = core::trace::Mode::traceWithTaps;
  recording.beatWindow = core::trace::BeatWindow{4.0, 8.0};
  recording.tapDirectory = mix.folder.file("taps");
  core::trace::start(recording);
  exporter::ExportOptions options;
  options.output = exporter::FileSinkOptions{mix.folder.file("mix.wav"), 0, 24, 320};
  // Each lane's block goes through the effects at once, in a processAudio call of its own.
  options.pipelineEffects = false;
  mix.engine->exportProject(nullptr, std::move(options));
  core::trace::stop();
  std::vector<nlohmann::json> scopes;
  std::map<std::string, std::vector<nlohmann::json>> counters;
  core::trace::visit({}, [&](const core::trace::EventView& event) {
    const auto json = [&] { return nlohmann::json::parse("{" + std::string(event.args) + "}"); };
    if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::Complete) && event.name == "processAudio" &&
        !event.args.empty()) {
      scopes.push_back(json());
    }
    if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::Counter) &&
        (event.name == "lane:0 before" || event.name == "lane:0 after")) {
      counters[std::string(event.name)].push_back(json());
    }
  }, true);
  core::trace::discard();

  std::vector<std::pair<nlohmann::json, nlohmann::json>> lane;  // lane 0's before and after reports
  for (const nlohmann::json& scope : scopes) {
    ASSERT_TRUE(scope["lanesBefore"].is_array() && scope["lanesAfter"].is_array()) << scope.dump();
    ASSERT_EQ(scope["lanesBefore"].size(), 1u);
    ASSERT_EQ(scope["lanesAfter"].size(), 1u);
    const nlohmann::json& before = scope["lanesBefore"][0];
    const nlohmann::json& after = scope["lanesAfter"][0];
    ASSERT_EQ(before["lane"], after["lane"]);
    ASSERT_TRUE(before["lane"] == "lane:0" || before["lane"] == "master") << before.dump();
    EXPECT_EQ(before["parameterChanges"], nlohmann::json::array()) << "a single lane's call carries no changes";
    EXPECT_EQ(before["multiEffects"], nlohmann::json::array());
    EXPECT_FALSE(after.contains("parameterChanges"));
    for (const char* gain : {"limiterReductionGain", "limiterOutputGain", "trackCompressorReductionGain",
                             "trackCompressorOutputGain"}) {
      EXPECT_TRUE(after[gain].is_number()) << gain << " in " << after.dump();
      EXPECT_FALSE(before.contains(gain)) << gain;
    }
    if (before["lane"] == "lane:0") lane.emplace_back(before, after);
  }
  // The window's 4 beats of 0.5 s in blocks of 2048 frames.
  ASSERT_GE(lane.size(), 40u);
  ASSERT_EQ(counters["lane:0 before"].size(), lane.size());
  ASSERT_EQ(counters["lane:0 after"].size(), lane.size());
  const std::vector<float> tapBefore = codec::testing::ffmpegDecode(mix.folder.file("taps") / "lane_0_before.wav");
  const std::vector<float> tapAfter = codec::testing::ffmpegDecode(mix.folder.file("taps") / "lane_0_after.wav");
  ASSERT_EQ(tapBefore.size(), tapAfter.size());
  const auto tapRms = [](const std::vector<float>& tap, std::int64_t frame) {
    double sum = 0.0;
    for (std::int64_t i = 2 * frame; i < 2 * (frame + 2048); ++i) sum += double(tap[std::size_t(i)]) * tap[std::size_t(i)];
    return std::sqrt(sum / (2 * 2048));
  };
  std::size_t decoded = 0;
  for (std::size_t block = 0; block < lane.size(); ++block) {
    const auto& [before, after] = lane[block];
    EXPECT_EQ(before["tap"], "lane_0_before.wav");
    EXPECT_EQ(after["tap"], "lane_0_after.wav");
    EXPECT_EQ(before["tapFrame"], after["tapFrame"]);
    EXPECT_NEAR(after["rms"].get<double>(), 0.5 * before["rms"].get<double>(), 1e-6) << "TsoGain halves the lane";
    EXPECT_NEAR(after["peak"].get<double>(), 0.5 * before["peak"].get<double>(), 1e-6);
    for (const auto& [name, report] : {std::pair{"lane:0 before", before}, std::pair{"lane:0 after", after}}) {
      const nlohmann::json& counter = counters[name][block];
      EXPECT_EQ(counter["rms"], report["rms"]) << name;
      EXPECT_EQ(counter["peak"], report["peak"]) << name;
      EXPECT_EQ(counter["tapFrame"], report["tapFrame"]) << name;
    }
    // Whole blocks inside the tap: the decoded tap has the level the report gives.
    const std::int64_t frame = before["tapFrame"].get<std::int64_t>();
    if (frame < 0 || 2 * (frame + 2048) > static_cast<std::int64_t>(tapBefore.size())) continue;
    EXPECT_NEAR(tapRms(tapBefore, frame), before["rms"].get<double>(), 1e-6);
    EXPECT_NEAR(tapRms(tapAfter, frame), after["rms"].get<double>(), 1e-6);
    ++decoded;
  }
  EXPECT_GT(decoded, lane.size() - 3) << "all but the window's edge blocks lie whole in the taps";
}

// An export play of a tone through TsoGain, which delays the track's lane by 4096 samples: the play
// renders on by the effects latency, so the tone is heard whole, to its last sample.
TEST(ExportEffectsTest, AnExportPlayThroughAPluginsLatencyIsHeardToTheEndOfTheMix) {
  constexpr double kSeconds = 4.0;
  codec::testing::TempFolder folder;
  ::setenv("TSO_PLUGIN_HOST_PATH", fs::absolute(outDir() + "/Tessaro Plugin Host").c_str(), 1);
  const fs::path source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, kSeconds, {"-c:a", "pcm_s16le"});
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape shape;
  shape.beats = static_cast<std::int32_t>(kSeconds * 2);
  records.addAudio("a0", shape)["filePath"] = source.string();
  records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
  records.addMixTrack("m0", "a0");
  records.project()["vstListEffects"] = nlohmann::json::array({testing::gainWithLatency("v1", 0, testing::kLaneGainId)});
  nlohmann::json& track = records.record(model::Table::mixData, "m0");
  track["trackEffects"] = testing::latencyEffect("v1", testing::kLaneGainId);
  track["controlDefaults"] = testing::latencyDefault(testing::kLaneGainId, 1.0);
  fs::create_directories(folder.file("assets"));
  EngineOptions options;
  exporter::EffectsOptions effects;
  effects.library = fs::absolute(outDir() + "/libfxrack_c.so");
  effects.assets = folder.file("assets");
  options.effects = effects;
  {
    Engine::Impl engine(std::move(options));
    ASSERT_TRUE(engine.loadProject(records.changeSet()).accepted);
    testing::PlayListener device(engine);
    PlayOptions play;
    play.mode = 1;
    engine.requestPlay(play);
    device.listenUntil([&] { return engine.playState() >= kPlayEnded; });
    ASSERT_EQ(engine.playState(), kPlayEnded) << ::testing::PrintToString(engine.playNotes());
    EXPECT_EQ(device.output.status().ended, 1) << "the end marker was heard";
    const std::vector<float>& heard = device.heard;
    const auto audible = [&](std::size_t frame) {
      return std::fabs(heard[2 * frame]) > 1e-3f || std::fabs(heard[2 * frame + 1]) > 1e-3f;
    };
    std::size_t onset = 0;
    while (onset < heard.size() / 2 && !audible(onset)) ++onset;
    std::size_t last = heard.size() / 2;
    while (last > onset && !audible(last - 1)) --last;
    ASSERT_LT(onset, heard.size() / 2) << "the tone is heard";
    // The tone's zero crossings aside, from its first sample to its last.
    EXPECT_NEAR(static_cast<double>(last - onset), kSeconds * 44100.0, 16.0) << "heard from frame " << onset;
  }
  ::unsetenv("TSO_PLUGIN_HOST_PATH");
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
