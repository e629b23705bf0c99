// Synth sessions over a generated project: without effects, with the real effects library and its
// wrappers, with a library that does not load and a synth that cannot reserve its buffers, the output
// gain, priming of lanes (the primer's blocks as the trace records them), plug-ins and multi-effects
// of the project, what a plug-in load's result text means, and the conversions of schedule records.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/core/trace/trace_recorder.h"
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

// Most tests plan a small mix, construct a SynthSession from its project and evaluator, and check
// either the session or the exception its constructor throws. Sessions that render are first given
// a block callback through `begin`, then driven by the controller's `renderUntil` and
// `flushPending`, or by `primeLanes`. Effects tests load the real shared library from TSO_OUT_DIR,
// or from build/out when that is not set, so it has to be built there first. Primed blocks are
// read back from the process-wide trace recorder, and the test that uses up the address space does
// so in a child process, since that limit also holds for a whole process.
std::filesystem::path realLibrary() {
  const char* out = std::getenv("TSO_OUT_DIR");
  return std::filesystem::absolute(std::string(out != nullptr ? out : "build/out") + "/libfxrack_c.so");
}

// The assets path names a directory that no test here creates. That is enough for projects without
// multi-effects; a test whose project has one sets its own `assets` over this.
EffectsOptions effectsOptions() {
  EffectsOptions options;
  options.library = realLibrary();
  options.assets = std::filesystem::temp_directory_path() / "tso-no-assets";
  return options;
}

// The planned mix holds both the project and the evaluator a session is constructed from. Tests
// keep it in a local declared before the session, so it is destroyed after it.
std::unique_ptr<schedule::testing::PlannedMix> mix(int tracks = 2) {
  return schedule::testing::prepare(schedule::testing::tracks(tracks));
}

TEST(SynthSessionTest, WithoutEffectsThereIsNoHostAndBlocksComeOut) {
  const auto planned = mix();
  std::vector<std::string> notes;
  // Default options leave `effects` unset, and that alone decides that there is no host: both
  // accessors and the engine's own pointer are null.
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
  // With false as its last argument, `begin` leaves the master gain at 1.0 whatever output gain
  // the project records.
  EXPECT_EQ(session.controller().engine()->masterGain, 1.0);
  const double d = session.controller().engine()->blockDuration;
  // The count is read only after `flushPending`, and it is checked as a lower bound, so the test
  // does not depend on whether a block at exactly 5 * d comes out.
  session.controller().renderUntil(5 * d);
  session.controller().flushPending();
  EXPECT_GE(blocks, 4);
  synth::ReplacedControls replaced;
  // The length and the lane are both valid here, so the 0 comes from the missing effects host:
  // with a host, a priming of d for lane 1 renders two blocks.
  EXPECT_EQ(session.primeLanes(1.0, d, {1}, {}, {}, nullptr, replaced), 0);
  EXPECT_TRUE(notes.empty());
}

TEST(SynthSessionTest, ALibraryThatDoesNotLoadStopsTheSession) {
  const auto planned = mix();
  std::vector<std::string> notes;
  SynthSessionOptions options;
  options.effects = EffectsOptions{};
  options.effects->library = "/nowhere/libfxrack_c.so";
  // The exception is caught by hand because its text is checked too: it has to carry the path that
  // was asked for. ADD_FAILURE is reached only if the constructor returns.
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
  // The callback writes to a local by reference, so `errors` is declared before the session and
  // outlives it.
  options.onEffectsError = [&](const std::string& text) { errors.push_back(text); };
  SynthSession session(*planned->project, *planned->evaluator, options, notes);
  ASSERT_NE(session.effectsHost(), nullptr);
  EXPECT_TRUE(session.ownsHost());
  ASSERT_NE(session.timingHost(), nullptr);
  EXPECT_NE(session.outermostHost(), session.timingHost());
  // The engine has to hold the outermost host, not the inner one: calls made directly on the inner
  // host would bypass the wrappers and their timing.
  EXPECT_EQ(session.controller().engine()->effectsHost, session.outermostHost());
  session.begin(*planned->project, [](std::vector<float>, const synth::RecordMetaData&) {}, true);
  // With true, `begin` turns the project's output gain from decibels into a factor: 0 dB gives 1.0
  // and -6 dB gives 10^(-0.3), about 0.501.
  EXPECT_DOUBLE_EQ(session.controller().engine()->masterGain,
                   std::pow(10.0, planned->project->recordOutputGain / 20.0));
  const double d = session.controller().engine()->blockDuration;
  session.controller().renderUntil(4 * d);
  session.controller().flushPending();
  EXPECT_GT(session.effectsSeconds(), 0.0);
  // The streamed text is evaluated only when the expectation fails, so `front()` is not called on
  // an empty vector.
  EXPECT_TRUE(errors.empty()) << errors.front();

  synth::ReplacedControls replaced;
  // Either a length of zero or an empty lane list is enough to prime nothing, even with a host
  // present.
  EXPECT_EQ(session.primeLanes(2.0, 0.0, {1}, {}, {}, nullptr, replaced), 0);
  EXPECT_EQ(session.primeLanes(2.0, 1.0, {}, {}, {}, nullptr, replaced), 0);
  // The result counts blocks per priming, not per lane: d gives 1 + 1 = 2 blocks, and 3 * d gives
  // 3 + 1 = 4 although two lanes are primed.
  EXPECT_EQ(session.primeLanes(2.0, d, {1}, {}, {}, nullptr, replaced), 2);
  EXPECT_EQ(session.primeLanes(4.0, 3 * d, {1, 2}, {}, {}, nullptr, replaced), 4);
  EXPECT_TRUE(errors.empty()) << errors.front();
}

TEST(SynthSessionTest, AGivenHostIsUsedAsItIsAndNotPrepared) {
  const auto planned = mix();
  std::string error;
  auto host = effects::FxrackHost::create(realLibrary().string(), &error, {});
  ASSERT_NE(host, nullptr) << error;
  // This entry marks the host before the session sees it. Finding it again at the end shows that
  // constructing the session did not reset the host's plug-ins.
  host->setPluginLoaded(3, "kept", "lib-1");
  std::vector<std::string> notes;
  SynthSessionOptions options;
  options.effects = effectsOptions();
  // The session gets a raw pointer and reports that it does not own the host. The test's
  // `unique_ptr` frees it, after the session because it was declared earlier.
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
  // Checked first because the rest depends on it: if the record were dropped while planning, there
  // would be no preset to look for and no failure to expect.
  ASSERT_EQ(planned->project->multiEffectList.size(), 1u);
  std::vector<std::string> notes;
  SynthSessionOptions options;
  options.effects = effectsOptions();
  // The process id in the name keeps test processes that run at the same time from sharing, or
  // removing, each other's directory.
  options.effects->assets = std::filesystem::temp_directory_path() / ("tso-assets-" + std::to_string(::getpid()));
  // The presets directory exists and holds another entry, so the failure is about the preset
  // "echo" and not about a missing directory.
  std::filesystem::create_directories(options.effects->assets / "presets" / "Empty");
  try {
    SynthSession session(*planned->project, *planned->evaluator, options, notes);
    ADD_FAILURE() << "made";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()),
              "no multi-effect preset 'echo' in " + (options.effects->assets / "presets").string());
  }
  // The same load, called directly with other arguments, returns the failure in its result instead
  // of throwing. Lane 1 is the `channelNr` of the project's record, and nothing counts as loaded.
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
  // The two sides use "channel" differently: the note's lane becomes the record's channel, and the
  // note's channel becomes its source channel. The values 4, 2 and 3 differ so that a mix-up of
  // the integer fields shows.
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
  // `record` was converted before this change and keeps its control of 0; only a new conversion
  // picks up the 20.
  note.reserved = 20;
  EXPECT_EQ(synthNote(note).gainControl, 20u);
  EXPECT_EQ(record.sourceHold, nullptr);
}

// A synth that cannot reserve its buffers, as when the address space is used up: the session is not
// made. Run in a child process of its own, whose address space is limited to a little more than it
// holds.
TEST(SynthSessionDeathTest, ASynthThatCannotReserveItsBuffersStopsTheSession) {
  if (std::getenv("TSO_SANITIZE") != nullptr) GTEST_SKIP() << "a sanitizer's runtime reserves the address space";
  // In this style the child starts the test binary anew and runs this test up to the death
  // statement, so the lowered limit does not reach the parent or the tests after it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto planned = mix();
  // The limit is the current size plus 64 MiB, which leaves room for small allocations but not for
  // the buffers. A VmSize of 100000 kB gives 102400000 + 67108864 = 169508864 bytes.
  const auto limitAddressSpace = [] {
    std::ifstream status("/proc/self/status");
    std::uint64_t kilobytes = 0;
    for (std::string line; std::getline(status, line);) {
      // `rfind` with position 0 tests for a prefix. The 7 skips "VmSize:", and `stoull` passes
      // over the blanks and stops at the unit.
      if (line.rfind("VmSize:", 0) == 0) kilobytes = std::stoull(line.substr(7));
    }
    // The synth's buffer sets take 256 MiB.
    const rlimit limit{(kilobytes << 10) + (64u << 20), RLIM_INFINITY};
    // Without a VmSize line the size stays 0, and the limit is not applied at all, since 64 MiB
    // alone could be less than the process already uses.
    return kilobytes > 0 && ::setrlimit(RLIMIT_AS, &limit) == 0;
  };
  // The exit codes tell the outcomes apart: 3 when the limit could not be set, 2 when a session
  // was made after all, 0 for the expected exception. Both the code 0 and the text on stderr have
  // to match.
  EXPECT_EXIT(
      {
        if (!limitAddressSpace()) std::_Exit(3);
        std::vector<std::string> notes;
        try {
          SynthSession session(*planned->project, *planned->evaluator, SynthSessionOptions{}, notes);
          std::_Exit(2);
        } catch (const std::runtime_error& error) {
          // `_Exit` runs no destructors and need not flush streams; the message still gets out
          // because stderr is not fully buffered and the text ends its line.
          std::fprintf(stderr, "made no session: %s\n", error.what());
          std::_Exit(0);
        }
      },
      ::testing::ExitedWithCode(0), "made no session: the synth did not initialize");
}

// The primer's blocks that `prime` renders, as the trace records them: each block's index and the
// synth time it starts at.
struct PrimedBlock {
  std::int64_t index;
  double time;
};

// Recording covers only the call to `prime`, and the events are read after the stop and before the
// discard. Without the discard, a later call could find this one's blocks again. The blocks are
// returned in the order the trace visits them, which the caller relies on when it compares
// indices.
std::vector<PrimedBlock> primedBlocks(const std::function<void()>& prime) {
  core::trace::start(core::trace::StartOptions{});
  prime();
  core::trace::stop();
  std::vector<PrimedBlock> blocks;
  core::trace::visit(
      {},
      [&](const core::trace::EventView& event) {
        if (event.kind == static_cast<std::int32_t>(core::trace::EventKind::Complete) && event.name == "synth block") {
          blocks.push_back({event.argValue1, event.synthTime});
        }
      },
      true);
  core::trace::discard();
  return blocks;
}

// A priming of `seconds` renders ceil(seconds / d) + 1 blocks that end half a block before `at`, the
// first numbered 3 past the previous priming's last; what primes nothing renders nothing and leaves
// the numbering as it was.
TEST(SynthSessionTest, ThePrimerRendersItsBlocksUpToTheTimeNumberedOnFromItsLastPriming) {
  const auto planned = mix();
  std::vector<std::string> notes;
  SynthSessionOptions options;
  options.effects = effectsOptions();
  SynthSession session(*planned->project, *planned->evaluator, options, notes);
  session.begin(*planned->project, [](std::vector<float>, const synth::RecordMetaData&) {}, false);
  const double d = session.controller().engine()->blockDuration;
  synth::ReplacedControls replaced;
  struct Nothing {
    double seconds;
    std::vector<std::int32_t> lanes;
  };
  for (const Nothing& nothing : {Nothing{0.0, {1}}, Nothing{-d, {1}}, Nothing{d, {}}}) {
    // Starting at -1 makes sure that the 0 checked below was returned by the call.
    std::int32_t rendered = -1;
    EXPECT_TRUE(primedBlocks([&] {
                  rendered = session.primeLanes(2.0, nothing.seconds, nothing.lanes, {}, {}, nullptr, replaced);
                }).empty());
    EXPECT_EQ(rendered, 0);
  }
  // Blocks have to start d apart, the last one d before `at`: two blocks up to 2.0 start at 2.0 -
  // 2 * d and 2.0 - d. A wrong count returns from this lambda before any block is indexed, and the
  // test itself goes on.
  const auto expect = [&](const std::vector<PrimedBlock>& blocks, std::int64_t first, double at, std::int32_t count) {
    ASSERT_EQ(blocks.size(), static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k) {
      EXPECT_EQ(blocks[k].index, first + k) << k;
      EXPECT_NEAR(blocks[k].time, at - (count - k) * d, 1e-9) << k;
    }
  };
  std::int32_t rendered = 0;
  expect(primedBlocks([&] { rendered = session.primeLanes(2.0, d, {1}, {}, {}, nullptr, replaced); }), 4, 2.0, 2);
  EXPECT_EQ(rendered, 2);
  // Blocks 4 and 5 were the last: the next priming starts at 6 + 3 + 3.
  expect(primedBlocks([&] { rendered = session.primeLanes(4.0, 2.5 * d, {1, 2}, {}, {}, nullptr, replaced); }), 12,
         4.0, 4);
  // A fraction of a block counts as a whole one: 2.5 blocks round up to 3, and one more makes 4.
  EXPECT_EQ(rendered, 4);
}

// What a load's result text means, over the real library's host (nothing is loaded, so no plug-in
// host is needed): the error, the saved state restored only after a success, the loaded id recorded.
TEST(SynthSessionTest, ALoadsResultTextGivesItsErrorRestoresTheStateOnlyAfterASuccessAndRecordsTheLoadedId) {
  std::string failure;
  auto host = effects::FxrackHost::create(realLibrary().string(), &failure, {});
  ASSERT_NE(host, nullptr) << failure;
  // An empty `error` stands for a success, and an unset `loaded` means that the host must not know
  // the plug-in afterwards. The two are independent: the last row has both an error and a loaded
  // id.
  struct Row {
    const char* name;
    const char* text;
    const char* state;
    const char* error;
    std::optional<std::string> loaded;
  };
  const Row rows[] = {
      {"not JSON", "not json", "", "an unreadable result", std::nullopt},
      {"not an object", "[1,2]", "", "an unreadable result", std::nullopt},
      {"an error", R"({"errorMessage":"no such bundle"})", "", "no such bundle", std::nullopt},
      {"an error that is no text", R"({"errorMessage":7})", "", "7", std::nullopt},
      {"an error beside an id and a state", R"({"errorMessage":"no such bundle","pluginId":"lib-1"})", "4.abcd",
       "no such bundle", std::nullopt},
      {"a load", R"({"pluginId":"lib-2"})", "", "", "lib-2"},
      {"a load without an id", "{}", "", "", std::nullopt},
      {"a load whose state does not restore", R"({"pluginId":"lib-3"})", "not a state",
       "its saved state did not restore", "lib-3"},
  };
  std::int32_t lane = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A lane and an id of its own for each row keep one row's record from answering for another:
    // "a load" is the sixth row, so it is looked up as "p5" on lane 5.
    const std::string id = "p" + std::to_string(lane);
    EXPECT_EQ(pluginLoadOutcome(*host, lane, id, row.text, row.state), row.error);
    EXPECT_EQ(host->hasPlugin(lane, id), row.loaded.has_value());
    // Looked up only for rows that expect an id, because `at` throws for a lane or an id that is
    // not there.
    if (row.loaded) EXPECT_EQ(host->currentSnapshot()->ids.at(lane).at(id), *row.loaded);
    ++lane;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
