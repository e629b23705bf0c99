// The render commands that a play's render is done with, with what their payloads still own: the
// ring takes them without allocating or freeing and frees them where it is drained, in order; on
// the render thread of a live render, no command's payload and no replaced control table is freed
// (the real-time checker counts there between two Sync commands), and the drain of the return
// rings, or the engine's end, frees them.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/engine/engine_impl.h"
#include "engine/engine/render/render_command.h"
#include "engine/engine/render/spent_commands.h"
#include "engine/export/synth/synth_session.h"
#include "engine/schedule/tests/schedule_fixture.h"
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

// The render thread counts from the first Sync command to the second.
struct RenderThreadCount {
  std::optional<RealtimeChecker> checker;
  RealtimeUsage usage;
  std::string thread;
  void onSync() {
    if (!checker) {
      char name[16] = {};
      pthread_getname_np(pthread_self(), name, sizeof name);
      thread = name;
      checker.emplace();
      return;
    }
    usage = checker->stop();
    checker.reset();
  }
};

// A live render that renders no block (its horizon is its start), so that a turn of the render
// thread only applies the commands.
struct LiveRender {
  LiveRender() {
    EngineOptions options;
    options.live.syncHook = [this] { count.onSync(); };
    engine = std::make_unique<Engine::Impl>(std::move(options));
    detail::StartRender start;
    start.session = engine->makeSession(mix->project, *mix->evaluator, PlayOptions{});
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
  if (c.handlerFreesNothing) EXPECT_EQ(render.count.usage.releases, 0u) << render.count.usage;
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
