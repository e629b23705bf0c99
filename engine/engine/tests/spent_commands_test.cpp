// The render commands that a play's render is done with, with what their payloads still own: the
// ring takes them without allocating or freeing and frees them where it is drained, in order; on
// the render thread of a live render, no command's payload and no replaced control table is freed
// (the real-time checker counts there between two Sync commands), and the drain of the return
// rings, or the engine's end, frees them. Control tables that install controls and move overrides
// free none of the channels' old lists there either, nor, in a play whose lanes carry effects,
// the parameter tables that the effects lanes build from those lists.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/effects/tests/effects_library_fixture.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/render/live_op.h"
#include "engine/engine/render/render_command.h"
#include "engine/engine/render/spent_commands.h"
#include "engine/export/synth/synth_session.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/synth/channels/studio_channels.h"
#include "engine/synth/shaders/vst_tracker.h"
#include "testing/realtime/heap_meter.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::engine {
namespace {

using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

// Longer than any short-string buffer, so that each copy owns heap storage.
const std::string kKey = "a stream cache key long enough to live on the heap";

// Notes the order in which the notes' sources are let go of.
class NumberedHold final : public synth::SourceHold {
 public:
  NumberedHold(std::vector<std::size_t>& released, std::size_t number) : released_(released), number_(number) {}
  ~NumberedHold() override { released_.push_back(number_); }
  void release() override {}

 private:
  std::vector<std::size_t>& released_;
  std::size_t number_;
};

RenderCommand heldNote(std::vector<std::size_t>& released, std::size_t number) {
  detail::Note note;
  note.note.source = kKey;
  note.note.sourceHold = std::make_shared<NumberedHold>(released, number);
  return RenderCommand{std::move(note)};
}

TEST(SpentCommandsTest, AFullRingTakesItsCommandsWithoutAllocatingOrFreeingAndTheDrainFreesThemInOrder) {
  std::vector<std::size_t> released;
  released.reserve(2 * SpentCommands::kSlots);
  std::vector<RenderCommand> commands;
  for (std::size_t i = 0; i <= SpentCommands::kSlots; ++i) commands.push_back(heldNote(released, i));
  SpentCommands spent;
  RealtimeChecker checker;
  std::size_t kept = 0;
  for (RenderCommand& command : commands) kept += spent.keep(command) ? 1 : 0;
  EXPECT_EQ(checker.stop(), RealtimeUsage{});
  EXPECT_EQ(kept, SpentCommands::kSlots);
  EXPECT_TRUE(released.empty());
  EXPECT_EQ(std::get<detail::Note>(commands.back()).note.source, kKey) << "the one that did not fit stays";

  std::thread([&] { spent.drain(); }).join();
  ASSERT_EQ(released.size(), SpentCommands::kSlots);
  for (std::size_t i = 0; i < released.size(); ++i) ASSERT_EQ(released[i], i) << "the order kept";
  // Drained, the ring takes commands again from where it stopped.
  EXPECT_TRUE(spent.keep(commands.back()));
  spent.drain();
  EXPECT_EQ(released.back(), SpentCommands::kSlots);
}

// The render thread counts from the first Sync command to the second. Later calls of the hook (the
// engine's end makes one) start no checker: one that its thread does not stop would leave the
// thread that destroys it miscounting.
struct RenderThreadCount {
  std::optional<RealtimeChecker> checker;
  RealtimeUsage usage;
  std::string thread;
  bool counted = false;
  void onSync() {
    if (counted) return;
    if (!checker) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      thread = name;
      checker.emplace();
      return;
    }
    usage = checker->stop();
    checker.reset();
    counted = true;
  }
};

// A live render that renders no block (its horizon is its start), so that a turn of the render
// thread only applies the commands.
struct LiveRender {
  explicit LiveRender(EngineOptions options = {}) {
    options.live.syncHook = [this] { count.onSync(); };
    engine = std::make_unique<Engine::Impl>(std::move(options));
    detail::StartRender start;
    start.session = engine->makeSession(mix->project, *mix->evaluator, PlayOptions{});
    channels = start.session->controller().channels();
    blockSeconds = start.session->controller().engine()->blockDuration;
    start.kind = 0;
    start.horizon = 0.0;
    engine->postRender(std::move(start));
  }
  void sync() {
    const std::uint64_t generation = engine->nextGeneration();
    engine->postRender(detail::Sync{generation});
    engine->awaitRenderGeneration(generation);
  }

  RenderThreadCount count;
  // The render's desk, read by the test only while the render thread waits for commands.
  synth::StudioChannels* channels = nullptr;
  double blockSeconds = 0.0;
  std::unique_ptr<schedule::testing::PlannedMix> mix = schedule::testing::prepare(schedule::testing::tracks(1));
  std::unique_ptr<Engine::Impl> engine;
};

struct PayloadCase {
  const char* what;
  // The i-th command of the kind; `block` gets a block that its payload alone owns.
  std::function<RenderCommand(int i, const void*& block)> make;
  // The handler's own work (the cache's and the voices' lists growing) may free on its own.
  bool handlerFreesNothing = true;
  // A command replaces what the one before left (a control table): the block watched is then the
  // earlier one's.
  bool replacesTheEarlier = false;
  friend void PrintTo(const PayloadCase& row, std::ostream* out) { *out << row.what; }
};

const std::vector<PayloadCase>& payloadCases() {
  static const std::vector<PayloadCase> cases{
      {"replaced control tables",
       [](int i, const void*& block) {
         // A table that installs no controls: the channels' own lists stay as they are.
         auto table = std::make_unique<exporter::ControlTable>();
         table->renumbered.assign(8, {i, i + 1});
         block = table->renumbered.data();
         return RenderCommand{detail::ControlTableCommand{std::move(table)}};
       },
       true, true},
      {"control updates",
       [](int i, const void*& block) {
         detail::ControlUpdate update;
         update.update.firstBlockTime = 10.0 + i;
         update.update.blockCount = 2;
         update.update.updateControls.assign(1, 7);
         update.update.updateValues.assign(2, 0.5f);
         block = update.update.updateValues.data();
         return RenderCommand{std::move(update)};
       }},
      {"cache wakes",
       [](int i, const void*& block) {
         detail::CacheWake wake{kKey, 3, static_cast<std::uint64_t>(i), false};
         block = wake.key.data();
         return RenderCommand{std::move(wake)};
       }},
      {"cache channel values",
       [](int i, const void*& block) {
         detail::CacheSetChannelValue value{kKey, 3, 10.0 + i};
         block = value.key.data();
         return RenderCommand{std::move(value)};
       }},
      {"tasks whose futures are gone",
       [](int, const void*& block) {
         std::vector<float> captured(64, 1.0f);
         block = captured.data();
         return RenderCommand{detail::Task{std::packaged_task<void()>([kept = std::move(captured)] {})}};
       }},
      {"cache sample planes",
       [](int i, const void*& block) {
         detail::CachePutPlanes put{kKey, 3, static_cast<std::uint64_t>(2048 * i), 2048, {}, {}};
         put.left.assign(2048, 0.5f);
         put.right.assign(2048, -0.5f);
         block = put.left.data();
         return RenderCommand{std::move(put)};
       },
       false},
      {"notes",
       [](int i, const void*& block) {
         detail::Note note;
         note.time = 10.0 + i;
         note.note.source = kKey;
         note.releaseTime = 11.0 + i;
         note.releaseLength = 0.1;
         block = note.note.source.data();
         return RenderCommand{std::move(note)};
       },
       false},
  };
  return cases;
}

class RenderThreadPayloadTest : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(RenderThreadPayloadTest, ALiveRenderFreesNoPayloadAndTheDrainOfTheReturnRingsFreesThem) {
  constexpr int kFirst = 4;
  constexpr int kCounted = 64;
  const PayloadCase& c = GetParam();
  LiveRender render;
  // The first ones make what the handlers make once (a cache channel, the render's control table).
  const void* earlier = nullptr;
  for (int i = 0; i < kFirst; ++i) render.engine->postRender(c.make(i, earlier));
  std::vector<RenderCommand> counted;
  const void* first = nullptr;
  for (int i = kFirst; i < kFirst + kCounted; ++i) {
    const void* block = nullptr;
    counted.push_back(c.make(i, block));
    if (i == kFirst) first = block;
  }
  tso::testing::watchFree(c.replacesTheEarlier ? earlier : first);
  render.sync();
  for (RenderCommand& command : counted) render.engine->postRender(std::move(command));
  render.sync();
  EXPECT_EQ(render.count.thread, "tso.render");
  if (c.handlerFreesNothing) {
    EXPECT_EQ(render.count.usage.releases, 0u) << render.count.usage;
  }
  EXPECT_FALSE(tso::testing::freedWatched()) << "freed on the render thread";
  render.engine->drainReturnRings();
  EXPECT_TRUE(tso::testing::freedWatched()) << "freed where the return rings are drained";
}

INSTANTIATE_TEST_SUITE_P(Kinds, RenderThreadPayloadTest, ::testing::ValuesIn(payloadCases()),
                         [](const ::testing::TestParamInfo<PayloadCase>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c != '\0'; ++c) name += *c == ' ' ? '_' : *c;
                           return name;
                         });

// A table of `count` controls from number 2000 on, each named past the short-string buffer, that
// renumbers the controls of `renumbered`.
std::unique_ptr<exporter::ControlTable> controlsTable(std::uint32_t count,
                                                      std::vector<std::pair<std::int32_t, std::int32_t>> renumbered) {
  auto table = std::make_unique<exporter::ControlTable>();
  for (std::uint32_t i = 0; i < count; ++i) {
    table->entries.push_back({kKey + "/" + std::to_string(i), 2000 + i, 0.5 + i, 0, 0});
  }
  table->renumbered = std::move(renumbered);
  return table;
}

// Each table names more controls than the one before, so every channel's list and defaults grow,
// and moves the override of channel 0 on to another number.
TEST(RenderThreadControlTablesTest, ALiveRenderInstallsControlTablesWithoutFreeingAndTheDrainFreesTheListsReplaced) {
  constexpr std::uint32_t kCounted = 32;
  LiveRender render;
  render.engine->postOp(LiveOp::override(0, 2001, 0.75));
  render.engine->postRender(detail::ControlTableCommand{controlsTable(8, {})});
  render.sync();
  synth::MixerSetup& track = *render.channels->mixerFor(0);
  tso::testing::watchFree(track.controlList.entries.data());
  for (std::uint32_t i = 1; i <= kCounted; ++i) {
    const auto from = static_cast<std::int32_t>(2000 + i);
    render.engine->postRender(detail::ControlTableCommand{controlsTable(8 + 8 * i, {{from, from + 1}})});
  }
  render.sync();
  EXPECT_EQ(render.count.thread, "tso.render");
  EXPECT_EQ(render.count.usage.releases, 0u) << render.count.usage;
  EXPECT_FALSE(tso::testing::freedWatched()) << "freed on the render thread";
  // The channels know the last table's controls, with its defaults, and the override moved along.
  const std::uint32_t last = 8 + 8 * kCounted - 1;
  EXPECT_EQ(track.controlList.entries.size(), last + 1);
  EXPECT_EQ(track.controlList.byNumber.at(2000 + last)->name, kKey + "/" + std::to_string(last));
  EXPECT_EQ(track.controls->valueAt(0.0, 2000 + last, NAN), 0.5 + last);
  EXPECT_FALSE(track.controls->hasOverride(2001));
  EXPECT_EQ(track.controls->valueAt(0.0, 2001 + kCounted, NAN), 0.75);
  render.engine->drainReturnRings();
  EXPECT_TRUE(tso::testing::freedWatched()) << "freed where the return rings are drained";
}

// A table whose controls are effect parameters, named as hosts name them (past the short-string
// buffer): `count` parameters of three plug-ins, each plug-in's on/off switch, a parameter that
// repeats an earlier one's key, and multi-effect parameters; an odd `turn` lists them in reverse,
// so that the send state moves to other indices.
std::unique_ptr<exporter::ControlTable> effectsTable(std::uint32_t count, std::uint32_t turn) {
  auto table = std::make_unique<exporter::ControlTable>();
  std::uint32_t number = 3000;
  const auto plugin = [](std::uint32_t i) { return "com.example.hosted-plugin-" + std::to_string(i % 3); };
  for (std::uint32_t i = 0; i < count; ++i) {
    table->entries.push_back({plugin(i) + "/parameter-" + std::to_string(i) + "/unit", number++, 0.5, 1, 0});
  }
  for (std::uint32_t i = 0; i < 3; ++i) {
    table->entries.push_back({plugin(i) + "/tessaro-enabled", number++, 1.0, 1, 0});
  }
  table->entries.push_back({plugin(0) + "/parameter-0", number++, 0.25, 1, 1});
  for (std::uint32_t i = 0; i < count / 2; ++i) {
    table->entries.push_back({"delay-effect-with-feedback/mix-" + std::to_string(i), number++, 0.5, 2, 0});
  }
  if (turn % 2 == 1) std::reverse(table->entries.begin(), table->entries.end());
  return table;
}

// A live play over the effects library whose track 0 sounds: after three blocks, 16 more, each
// after a new table (when `changing`) naming more effect parameters than the one before, so that
// every lane's parameter table is built again, larger, each time.
struct EffectsPlay {
  static constexpr std::uint32_t kWarmBlocks = 3;
  static constexpr std::uint32_t kCounted = 16;

  EffectsPlay() : render(withEffects(folder)) {}

  void play(bool changing) {
    std::vector<AudioBlock> taken(render.engine->outputRing().slotCount());
    // Lets the render go on to `blocks` blocks and takes them as they come.
    const auto renderTo = [&](std::uint32_t blocks) {
      const double until = blocks * render.blockSeconds;
      render.engine->postRender(detail::Horizon{until});
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (render.engine->renderedUpTo() < until - 1e-9 && std::chrono::steady_clock::now() < deadline) {
        if (render.engine->pullBlocks(taken) == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
      ASSERT_GE(render.engine->renderedUpTo(), until - 1e-9);
    };
    render.engine->postRender(detail::ControlTableCommand{effectsTable(4, 0)});
    detail::Note note;
    note.note.channel = 0;
    note.releaseTime = -1.0;
    render.engine->postRender(std::move(note));
    renderTo(kWarmBlocks);
    render.sync();
    synth::MixerSetup& track = *render.channels->mixerFor(0);
    ASSERT_NE(track.effectsNode, nullptr);
    lane = dynamic_cast<const synth::VSTTracker*>(track.effectsNode->state.get());
    ASSERT_NE(lane, nullptr) << "the lane has run";
    ASSERT_EQ(lane->parameterNames.size(), synth::VSTTracker::kBuiltInParameters + 4u + 3u);
    if (changing) tso::testing::watchFree(lane->parameterNames.data());
    for (std::uint32_t i = 1; i <= kCounted; ++i) {
      if (changing) render.engine->postRender(detail::ControlTableCommand{effectsTable(4 + 4 * i, i)});
      renderTo(kWarmBlocks + i);
    }
    render.sync();
  }

  static EngineOptions withEffects(const codec::testing::TempFolder& folder) {
    std::filesystem::create_directories(folder.file("assets"));
    EngineOptions options;
    exporter::EffectsOptions effects;
    effects.library = effects::testing::realLibrary();
    effects.assets = folder.file("assets");
    options.effects = effects;
    return options;
  }

  codec::testing::TempFolder folder;
  LiveRender render;
  const synth::VSTTracker* lane = nullptr;
};

// The render thread frees nothing over the play, with or without tables: the blocks through the
// effects host keep their buffers, and the lanes' old tables go back with the channels' old lists.
TEST(RenderThreadControlTablesTest, ALivePlaysEffectsLanesTakeNewParameterTablesWithoutFreeing) {
  EffectsPlay plain;
  ASSERT_NO_FATAL_FAILURE(plain.play(false));
  EXPECT_EQ(plain.render.count.usage.releases, 0u) << "without tables: " << plain.render.count.usage;
  EffectsPlay changing;
  ASSERT_NO_FATAL_FAILURE(changing.play(true));
  EXPECT_EQ(changing.render.count.thread, "tso.render");
  EXPECT_EQ(changing.render.count.usage.releases, 0u) << "with tables: " << changing.render.count.usage;
  EXPECT_FALSE(tso::testing::freedWatched()) << "freed on the render thread";
  // The lane knows the last table's parameters: the built-ins, then each key once.
  const synth::VSTTracker& lane = *changing.lane;
  const std::uint32_t last = 4 + 4 * EffectsPlay::kCounted;
  ASSERT_EQ(lane.parameterNames.size(), synth::VSTTracker::kBuiltInParameters + last + 3u);
  EXPECT_EQ(lane.parameterNames.front(), "effect_block_enabled");
  EXPECT_EQ(lane.parameterNames.back(), "com.example.hosted-plugin-2/tessaro-enabled");
  EXPECT_EQ(lane.pluginBindings.size(), last + 4u);
  EXPECT_EQ(lane.multiEffectBindings.size(), last / 2);
  EXPECT_EQ(lane.multiEffectBindings.front().parameterName, "mix");
  ASSERT_EQ(lane.sent.size(), lane.parameterNames.size());
  EXPECT_EQ(lane.sent[0], 1u) << "the built-ins' send state carried over";
  changing.render.engine->drainReturnRings();
  EXPECT_TRUE(tso::testing::freedWatched()) << "freed where the return rings are drained";
}

TEST(RenderThreadReturnsTest, WhatNoDrainFreedGoesWithTheEngine) {
  LiveRender render;
  detail::CacheWake wake{kKey, 3, 0, false};
  tso::testing::watchFree(wake.key.data());
  render.engine->postRender(std::move(wake));
  render.sync();
  EXPECT_FALSE(tso::testing::freedWatched());
  render.engine.reset();
  EXPECT_TRUE(tso::testing::freedWatched());
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
