// Synth sessions over a generated project: without effects, with the real effects library and its
// wrappers, with a library that does not load, the output gain, priming of lanes, plug-ins and
// multi-effects of the project, and the conversions of schedule records.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/effects/fxrack_host.h"
#include "engine/export/synth/synth_session.h"
#include "engine/export/effects/timed_effects_host.h"
#include "engine/model/project/project.h"
#include "engine/schedule/beats/lane_step.h"
#include "engine/schedule/beats/scheduled_note.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/synth/engine.h"

namespace tessaro::audio_engine::exporter {
namespace {

std::filesystem::path realLibrary() {
  const char* out = std::getenv("TSO_OUT_DIR");
  return std::filesystem::absolute(std::string(out != nullptr ? out : "build/out") + "/libfxrack_c.so");
}

EffectsOptions effectsOptions() {
  EffectsOptions options;
  options.library = realLibrary();
  options.assets = std::filesystem::temp_directory_path() / "tso-no-assets";
  return options;
}

std::unique_ptr<schedule::testing::PlannedMix> mix(int tracks = 2) {
  return schedule::testing::prepare(schedule::testing::tracks(tracks));
}

TEST(SynthSessionTest, WithoutEffectsThereIsNoHostAndBlocksComeOut) {
  const auto planned = mix();
  std::vector<std::string> notes;
  SynthSession session(*planned->project, *planned->evaluator, SynthSessionOptions{}, notes);
  EXPECT_EQ(session.effectsHost(), nullptr);
  EXPECT_EQ(session.outermostHost(), nullptr);
  EXPECT_EQ(session.controller().engine()->effectsHost, nullptr);
  EXPECT_EQ(session.effectsSeconds(), 0.0);
  int blocks = 0;
  session.begin(*planned->project, [&](std::vector<float> block, const synth::RecordMetaData&) {
    EXPECT_EQ(block.size(), 4096u);
    ++blocks;
  }, false);
  EXPECT_EQ(session.controller().engine()->masterGain, 1.0);
  const double d = session.controller().engine()->blockDuration;
  session.controller().renderUntil(5 * d);
  session.controller().flushPending();
  EXPECT_GE(blocks, 4);
  synth::ReplacedControls replaced;
  EXPECT_EQ(session.primeLanes(1.0, d, {1}, {}, {}, nullptr, replaced), 0);
  EXPECT_TRUE(notes.empty());
}

TEST(SynthSessionTest, ALibraryThatDoesNotLoadStopsTheSession) {
  const auto planned = mix();
  std::vector<std::string> notes;
  SynthSessionOptions options;
  options.effects = EffectsOptions{};
  options.effects->library = "/nowhere/libfxrack_c.so";
  try {
    SynthSession session(*planned->project, *planned->evaluator, options, notes);
    ADD_FAILURE() << "made";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "fxrack: cannot load /nowhere/libfxrack_c.so");
  }
}

TEST(SynthSessionTest, TheRealLibraryRendersThroughTheWrappersAndPrimesLanes) {
  const auto planned = mix();
  std::vector<std::string> notes;
  std::vector<std::string> errors;
  SynthSessionOptions options;
  options.effects = effectsOptions();
  options.onEffectsError = [&](const std::string& text) { errors.push_back(text); };
  SynthSession session(*planned->project, *planned->evaluator, options, notes);
  ASSERT_NE(session.effectsHost(), nullptr);
  EXPECT_TRUE(session.ownsHost());
  ASSERT_NE(session.timingHost(), nullptr);
  EXPECT_NE(session.outermostHost(), session.timingHost());
  EXPECT_EQ(session.controller().engine()->effectsHost, session.outermostHost());
  session.begin(*planned->project, [](std::vector<float>, const synth::RecordMetaData&) {}, true);
  EXPECT_DOUBLE_EQ(session.controller().engine()->masterGain,
                   std::pow(10.0, planned->project->recordOutputGain / 20.0));
  const double d = session.controller().engine()->blockDuration;
  session.controller().renderUntil(4 * d);
  session.controller().flushPending();
  EXPECT_GT(session.effectsSeconds(), 0.0);
  EXPECT_TRUE(errors.empty()) << errors.front();

  synth::ReplacedControls replaced;
  EXPECT_EQ(session.primeLanes(2.0, 0.0, {1}, {}, {}, nullptr, replaced), 0);
  EXPECT_EQ(session.primeLanes(2.0, 1.0, {}, {}, {}, nullptr, replaced), 0);
  EXPECT_EQ(session.primeLanes(2.0, d, {1}, {}, {}, nullptr, replaced), 2);
  EXPECT_EQ(session.primeLanes(4.0, 3 * d, {1, 2}, {}, {}, nullptr, replaced), 4);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(SynthSessionTest, AGivenHostIsUsedAsItIsAndNotPrepared) {
  const auto planned = mix();
  std::string error;
  auto host = effects::FxrackHost::create(realLibrary().string(), &error, {});
  ASSERT_NE(host, nullptr) << error;
  host->setPluginLoaded(3, "kept", "lib-1");
  std::vector<std::string> notes;
  SynthSessionOptions options;
  options.effects = effectsOptions();
  options.host = host.get();
  options.prepareEffects = false;
  SynthSession session(*planned->project, *planned->evaluator, options, notes);
  EXPECT_FALSE(session.ownsHost());
  EXPECT_EQ(session.effectsHost(), host.get());
  EXPECT_EQ(session.outermostHost(), session.timingHost());
  EXPECT_TRUE(host->hasPlugin(3, "kept"));
}

TEST(SynthSessionTest, AMultiEffectWithoutItsPresetStopsTheSession) {
  auto records = schedule::testing::tracks(1);
  records.project()["multiEffectList"] = {
      {{"id", "me1"}, {"name", "echo"}, {"channelList", {{{"channelNr", 1}, {"instanceId", "i1"}}}}}};
  const auto planned = schedule::testing::prepare(records);
  ASSERT_EQ(planned->project->multiEffectList.size(), 1u);
  std::vector<std::string> notes;
  SynthSessionOptions options;
  options.effects = effectsOptions();
  options.effects->assets = std::filesystem::temp_directory_path() / ("tso-assets-" + std::to_string(::getpid()));
  std::filesystem::create_directories(options.effects->assets / "presets" / "Empty");
  try {
    SynthSession session(*planned->project, *planned->evaluator, options, notes);
    ADD_FAILURE() << "made";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "no multi-effect preset 'echo' in " + (options.effects->assets / "presets").string());
  }
  std::string failure;
  auto host = effects::FxrackHost::create(realLibrary().string(), &failure, {});
  ASSERT_NE(host, nullptr) << failure;
  const ProjectEffectsResult collected =
      loadProjectEffects(*host, *planned->project, *options.effects, notes, true, {});
  ASSERT_EQ(collected.multiEffectFailures.size(), 1u);
  EXPECT_EQ(collected.multiEffectFailures[0].lane, 1);
  EXPECT_EQ(collected.multiEffectFailures[0].name, "echo");
  EXPECT_EQ(collected.multiEffectsLoaded, 0u);
  std::filesystem::remove_all(options.effects->assets);
}

TEST(SynthSessionTest, ScheduleRecordsBecomeSynthRecords) {
  schedule::ScheduledNote note;
  note.lane = 4;
  note.audioIndex = 2;
  note.audioKey = "a1";
  note.channel = 3;
  note.velocity = 0.75;
  note.sourcePosition = 1.5;
  note.rate = -1.0;
  const synth::NoteRecord record = synthNote(note);
  EXPECT_EQ(record.channel, 4);
  EXPECT_EQ(record.noteNumber, 2);
  EXPECT_EQ(record.source, "a1");
  EXPECT_EQ(record.sourceChannel, 3);
  EXPECT_EQ(record.gain, 0.75);
  EXPECT_EQ(record.sourceOffset, 1.5);
  EXPECT_EQ(record.speed, -1.0);
  EXPECT_EQ(record.gainControl, 0u);
  note.reserved = 20;
  EXPECT_EQ(synthNote(note).gainControl, 20u);
  EXPECT_EQ(record.sourceHold, nullptr);
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
