// Synth sessions over the real effects library with its plug-in host and TsoGain, and over the
// effects library shim of testing/fxrack-shim (a library whose plug-in host start is refused, one
// before live hosting, one without asynchronous processing): the plug-in host's start, the notes
// and results of plug-ins that do not load, a multi-effect the library makes no instance of,
// background bypass processing, and the switches of the effects jobs as the export's calls show them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/effects/fxrack_host.h"
#include "engine/effects/tests/effects_library_fixture.h"
#include "engine/engine/tests/tso_gain_records.h"
#include "engine/export/mix/export_mix.h"
#include "engine/export/synth/synth_session.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/timeline/tests/project_records.h"

namespace tessaro::audio_engine::exporter {
namespace {

namespace fs = std::filesystem;
using codec::testing::TempFolder;
using nlohmann::json;

const std::string& shim() {
  static const std::string path = effects::testing::shimPath("libtso_fxrack_shim.so");
  return path;
}

// The shim as a whole library, or without the given entries.
void configureShim(const std::vector<std::int32_t>& cleared = {}) {
  ASSERT_TRUE(effects::testing::configureShim(shim(), TSO_IE_FULL_VERSION, sizeof(TsoIeFullAbi), cleared));
}

void refusePluginHostStart(const char* reason) {
  effects::testing::shimExport<void (*)(const char*)>(shim(), "tsoShimRefusePluginHostStart")(reason);
}

EffectsOptions effectsOver(const std::string& library, const fs::path& assets) {
  EffectsOptions options;
  options.library = library;
  options.assets = assets;
  return options;
}

// TsoGain on a lane, named as the application's records name it.
json gain(const std::string& vstId, std::int32_t lane, const std::string& instance) {
  json plugin = engine::testing::gainPlugin(vstId, lane, instance);
  plugin["pluginDescription"]["pluginName"] = "TsoGain";
  return plugin;
}

std::unique_ptr<schedule::testing::PlannedMix> withPlugins(const json& plugins) {
  auto records = schedule::testing::tracks(1);
  records.project()["vstListEffects"] = plugins;
  return schedule::testing::prepare(records);
}

TEST(SynthSessionEffectsTest, APluginHostThatDoesNotStartStopsTheSessionAndRecordsWithoutInstancesStartNone) {
  TempFolder folder;
  configureShim();
  refusePluginHostStart("no plug-in host here");
  SynthSessionOptions options;
  options.effects = effectsOver(shim(), folder.file("assets"));
  std::vector<std::string> notes;
  const auto planned = withPlugins(json::array({gain("v1", 3, "gain")}));
  try {
    SynthSession session(*planned->project, *planned->evaluator, options, notes);
    ADD_FAILURE() << "made";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "the plugin host did not start: no plug-in host here");
  }

  // A plug-in record without instances: the project has no plug-ins, so nothing starts the host.
  json bare = gain("v1", 3, "gain");
  bare["channelList"] = json::array();
  const auto withoutInstances = withPlugins(json::array({bare}));
  ASSERT_EQ(withoutInstances->project->vstListEffects.size(), 1u);
  SynthSession session(*withoutInstances->project, *withoutInstances->evaluator, options, notes);
  EXPECT_TRUE(notes.empty()) << notes.front();
  EXPECT_EQ(session.pluginsLoaded(), 0u);
  EXPECT_TRUE(session.pluginResults().empty());
  refusePluginHostStart(nullptr);
}

// A library before the live-hosting entries, lent to the session as the live host is lent to an
// export: one note for all of the project's plug-ins, none loaded and none failed.
TEST(SynthSessionEffectsTest, ALibraryBeforeLiveHostingLeavesOneNoteAndTheProjectsPluginsPlayDry) {
  TempFolder folder;
  ASSERT_TRUE(effects::testing::configureShim(shim(), TSO_IE_FULL_VERSION, 519));
  std::string error;
  auto host = effects::FxrackHost::create(shim(), &error, {});
  ASSERT_NE(host, nullptr) << error;
  ASSERT_FALSE(host->hasLiveHosting());
  SynthSessionOptions options;
  options.effects = effectsOver(shim(), folder.file("assets"));
  options.host = host.get();
  std::vector<std::string> notes;
  const auto planned = withPlugins(json::array({gain("v1", 3, "gain"), gain("v2", 4, "gain2")}));
  SynthSession session(*planned->project, *planned->evaluator, options, notes);
  EXPECT_EQ(notes, std::vector<std::string>{"the effects library cannot host the project's plugins (it is before the "
                                            "live-hosting ABI, M5e): they play dry"});
  EXPECT_EQ(session.pluginsLoaded(), 0u);
  EXPECT_TRUE(session.pluginResults().empty());
}

// Through the real plug-in host: a bundle that is not there and a saved state that does not restore
// each leave a note and a result; the plug-in that loads is counted.
TEST(SynthSessionEffectsTest, PluginsThatDoNotLoadLeaveANoteAndAResultEachAndTheOthersLoad) {
  TempFolder folder;
  ::setenv("TSO_PLUGIN_HOST_PATH", effects::testing::pluginHostProgram().c_str(), 1);
  json missing = gain("v1", 2, "missing");
  missing["pluginDescription"]["pluginName"] = "Nowhere";
  missing["pluginDescription"]["xml"] = "<PLUGIN name=\"Nowhere\" format=\"VST3\" file=\"/no/such.vst3\"/>";
  json unrestorable = gain("v2", 3, "unrestorable");
  unrestorable["channelList"][0]["state"] = "not a state";
  const auto planned = withPlugins(json::array({missing, unrestorable, gain("v3", 4, "loads")}));
  SynthSessionOptions options;
  options.effects = effectsOver(effects::testing::realLibrary(), folder.file("assets"));
  std::vector<std::string> notes;
  SynthSession session(*planned->project, *planned->evaluator, options, notes);
  ::unsetenv("TSO_PLUGIN_HOST_PATH");

  ASSERT_EQ(session.pluginResults().size(), 2u);
  const PluginLoadFailure& absent = session.pluginResults()[0];
  EXPECT_EQ(absent.lane, 2);
  EXPECT_EQ(absent.pluginId, "missing");
  EXPECT_FALSE(absent.error.empty());
  const PluginLoadFailure& refused = session.pluginResults()[1];
  EXPECT_EQ(refused.lane, 3);
  EXPECT_EQ(refused.pluginId, "unrestorable");
  EXPECT_EQ(refused.error, "its saved state did not restore");
  EXPECT_EQ(notes, (std::vector<std::string>{"plugin Nowhere did not load on channel 2: " + absent.error,
                                             "plugin TsoGain did not load on channel 3: its saved state did not "
                                             "restore"}));
  EXPECT_EQ(session.pluginsLoaded(), 1u);
  EXPECT_TRUE(session.effectsHost()->hasPlugin(4, "loads"));
  EXPECT_TRUE(session.effectsHost()->hasPlugin(3, "unrestorable")) << "loaded, though its state did not restore";
}

// A preset the real library makes no multi-effect of: the session is not made, and a caller that
// collects the failures gets it listed.
TEST(SynthSessionEffectsTest, AMultiEffectTheLibraryMakesNoInstanceOfStopsTheSessionWithItsText) {
  TempFolder folder;
  fs::create_directories(folder.file("assets") / "presets" / "Group");
  std::ofstream(folder.file("assets") / "presets" / "Group" / "echo") << "not a preset";
  auto records = schedule::testing::tracks(1);
  records.project()["multiEffectList"] = {
      {{"id", "me1"}, {"name", "echo"}, {"channelList", {{{"channelNr", 1}, {"instanceId", "i1"}}}}}};
  const auto planned = schedule::testing::prepare(records);
  const std::string text = "fxrack: multi-effect echo did not load on channel 1";
  SynthSessionOptions options;
  options.effects = effectsOver(effects::testing::realLibrary(), folder.file("assets"));
  std::vector<std::string> notes;
  try {
    SynthSession session(*planned->project, *planned->evaluator, options, notes);
    ADD_FAILURE() << "made";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(error.what(), text);
  }
  std::string failure;
  auto host = effects::FxrackHost::create(effects::testing::realLibrary(), &failure, {});
  ASSERT_NE(host, nullptr) << failure;
  const ProjectEffectsResult collected =
      loadProjectEffects(*host, *planned->project, *options.effects, notes, true, {});
  ASSERT_EQ(collected.multiEffectFailures.size(), 1u);
  EXPECT_EQ(collected.multiEffectFailures[0].lane, 1);
  EXPECT_EQ(collected.multiEffectFailures[0].name, "echo");
  EXPECT_EQ(collected.multiEffectFailures[0].error, text);
  EXPECT_EQ(collected.multiEffectsLoaded, 0u);
}

// Background bypass processing, as the shim saw the library's entry set: on for a session that owns
// its host or prepares the one it is given, off for one that renders on a host as it is (a live
// play's); never set on a library without the entry.
TEST(SynthSessionEffectsTest, BackgroundBypassIsOnWhereTheSessionPreparesItsHostAndOffOnAHostAsItIs) {
  TempFolder folder;
  const auto planned = withPlugins(json::array());
  const auto lastSet = effects::testing::shimExport<std::int32_t (*)()>(shim(), "tsoShimBackgroundBypass");
  ASSERT_NE(lastSet, nullptr);
  struct Row {
    const char* name;
    bool given;
    bool prepare;
    bool withoutEntry;
    std::int32_t set;  // -1: never set
  };
  for (const Row& row : {Row{"its own host", false, true, false, 1}, Row{"a host it prepares", true, true, false, 1},
                         Row{"a host as it is", true, false, false, 0},
                         Row{"a library without the entry", false, true, true, -1}}) {
    SCOPED_TRACE(row.name);
    if (row.withoutEntry) {
      configureShim({TSO_IE_FULL_SET_BACKGROUND_BYPASS_PROCESSING});
    } else {
      configureShim();
    }
    std::unique_ptr<effects::FxrackHost> host;
    SynthSessionOptions options;
    options.effects = effectsOver(shim(), folder.file("assets"));
    if (row.given) {
      std::string error;
      host = effects::FxrackHost::create(shim(), &error, {});
      ASSERT_NE(host, nullptr) << error;
      options.host = host.get();
    }
    options.prepareEffects = row.prepare;
    ASSERT_EQ(lastSet(), -1);
    std::vector<std::string> notes;
    SynthSession session(*planned->project, *planned->evaluator, options, notes);
    EXPECT_EQ(lastSet(), row.set);
  }
}

// Which effects calls an export's session makes, as its timing report names them: the jobs of the
// pipelined path with pipelining on a library that processes asynchronously, one call per lane
// without it or on a library that cannot; forced jobs take the job path on that library too.
TEST(SynthSessionEffectsTest, PipeliningAndForcedJobsDecideWhichEffectsCallsTheRenderMakes) {
  TempFolder folder;
  const fs::path source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, 4.0, {"-c:a", "pcm_s16le"});
  timeline::fixtures::ProjectRecords records;
  timeline::fixtures::AudioShape shape;
  shape.beats = 8;
  records.addAudio("a0", shape)["filePath"] = source.string();
  records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
  records.addMixTrack("m0", "a0");
  const auto project = records.build();
  struct Row {
    const char* name;
    bool asynchronous;  // the library processes asynchronously
    bool pipeline;
    bool force;
    bool pipelined;  // blocks went the pipelined path
    bool jobs;       // lanes went as jobs
  };
  for (const Row& row : {Row{"pipelined", true, true, false, true, true},
                         Row{"not pipelined", true, false, false, false, false},
                         Row{"no asynchronous processing", false, true, false, false, false},
                         Row{"jobs forced", false, true, true, false, true}}) {
    SCOPED_TRACE(row.name);
    std::string library = effects::testing::realLibrary();
    if (!row.asynchronous) {
      configureShim({TSO_IE_FULL_PROCESS_AUDIO_ASYNC});
      library = shim();
    }
    ExportOptions options;
    options.effects = effectsOver(library, folder.file("assets"));
    options.output = FileSinkOptions{folder.file("mix.wav"), 0, 16, 320};
    options.timingReport = true;
    options.pipelineEffects = row.pipeline;
    options.forceEffectsJobs = row.force;
    const ExportReport report = exportMix(project, nullptr, std::move(options));
    std::set<std::string> calls;
    bool pipelined = false;
    for (const std::string& line : report.diagnostics) {
      if (line.rfind("effects ", 0) == 0) calls.insert(line.substr(8, line.find(':') - 8));
      if (line.rfind("pipeline: ", 0) == 0) pipelined = line.rfind("pipeline: 0 blocks pipelined", 0) != 0;
    }
    EXPECT_EQ(pipelined, row.pipelined) << ::testing::PrintToString(report.diagnostics);
    const bool queued = calls.contains("queueProcessAudioBatchMixer") || calls.contains("queueProcessAudioBatch");
    EXPECT_EQ(queued, row.pipelined) << ::testing::PrintToString(calls);
    const bool jobs = queued || calls.contains("processAudioAsync") || calls.contains("processAudioBatchAsync");
    EXPECT_EQ(jobs, row.jobs) << ::testing::PrintToString(calls);
    EXPECT_EQ(calls.contains("processAudio"), !row.pipelined) << ::testing::PrintToString(calls);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
