// An export through the engine's entry of a generated project that stretches, scratches and runs
// TsoGain through the real effects library and plug-in host: it renders and reports what it did,
// and a cancel during the render leaves no file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/engine_impl.h"
#include "engine/export/mix/export_cancelled.h"
#include "engine/export/sinks/partial_path.h"
#include "engine/timeline/tests/project_records.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;

std::string outDir() { return test_folders::out().string(); }

struct StretchScratchGain {
  StretchScratchGain() {
    ::setenv("TSO_PLUGIN_HOST_PATH", fs::absolute(outDir() + "/Tessaro Plugin Host").c_str(), 1);
    source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 16.0, {"-c:a", "pcm_s16le"});
    timeline::fixtures::AudioShape shape;
    shape.beats = 32;
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0");
    records.record(model::Table::mixData, "m0")["pitch"] = 2;
    records.addTrackEffect("scratch", "m0", 8, 4,
                           nlohmann::json::array({timeline::fixtures::effectItem("AE_ScratchBabyE")}));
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

}  // namespace
}  // namespace tessaro::audio_engine::engine
