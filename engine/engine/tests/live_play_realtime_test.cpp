// A live play of a generated track, pulled faster than real time, with the real-time checker on the
// render thread from early in the play to its end: a feed that lets go of the blocks the play
// has passed makes that thread free no more than a feed that keeps them all, neither their samples
// nor their records.
#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/tests/recording_event_sink.h"
#include "engine/timeline/tests/project_records.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::engine {
namespace {

using namespace std::chrono_literals;
using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

// What the render thread did during one play, and what the play's cache let go of.
struct CheckedPlay {
  RealtimeUsage usage;
  std::string checkedThread;
  std::uint64_t releasedBuffers = 0;
  std::size_t blocks = 0;
  bool ended = false;
};

// Starts the checker on the render thread when it hands over a block early in the play.
class CheckingEventSink final : public testing::RecordingEventSink {
 public:
  explicit CheckingEventSink(CheckedPlay& result) : result_(result) {}
  void blockRendered(std::uint64_t, std::uint64_t) override {
    if (checker || ++blocks_ < kFirstCheckedBlock) return;
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    result_.checkedThread = name;
    checker.emplace();
  }
  // About two seconds in: the play's set-up has reached the render thread, and no block is dropped yet.
  static constexpr std::size_t kFirstCheckedBlock = 44;
  std::optional<RealtimeChecker> checker;

 private:
  CheckedPlay& result_;
  std::size_t blocks_ = 0;
};

// One mix track over a generated 16-bit tone of 40 seconds, in source windows of two seconds.
class LivePlayRealtimeTest : public ::testing::Test {
 protected:
  static constexpr double kSeconds = 40.0;

  LivePlayRealtimeTest() {
    source = codec::testing::makeTone(folder.file("tone.wav"), 44100, 2, kSeconds, {"-c:a", "pcm_s16le"});
    timeline::fixtures::AudioShape shape;
    shape.beats = static_cast<std::int32_t>(kSeconds * 2);
    records.addAudio("a0", shape)["filePath"] = source.string();
    records.record(model::Table::audio, "a0")["sampleRate"] = 44100;
    records.addMixTrack("m0", "a0", {});
  }

  // Plays the track to its end; the feed keeps the blocks of `keptBeats` beats behind the play.
  CheckedPlay play(std::uint64_t keptBeats) {
    CheckedPlay result;
    CheckingEventSink events(result);
    EngineOptions options;
    options.messageThread = kMessageThreadRender;
    options.events = &events;
    options.feedSetting = keptBeats;
    // The render waits for what the feed covers, so a play is the same however fast it is pulled.
    options.live.waitForCoverage = true;
    // The play's end (EndLive) comes to the render thread after its last block.
    options.live.syncHook = [&] {
      if (events.checker) result.usage = events.checker->stop();
    };
    auto engine = std::make_unique<Engine::Impl>(std::move(options));
    EXPECT_TRUE(engine->loadProject(records.changeSet()).accepted);
    engine->requestPlay(PlayOptions{});
    std::vector<AudioBlock> taken(engine->outputRing().slotCount());
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (!result.ended && std::chrono::steady_clock::now() < until) {
      const std::size_t count = engine->pullBlocks(taken);
      result.blocks += count;
      for (std::size_t i = 0; i < count; ++i) result.ended = result.ended || taken[i].meta.endFlag == 1;
      if (count == 0) std::this_thread::sleep_for(200us);
    }
    result.releasedBuffers = engine->releasedBuffers().releasedCount();
    engine.reset();
    return result;
  }

  codec::testing::TempFolder folder;
  std::filesystem::path source;
  timeline::fixtures::ProjectRecords records;
};

TEST_F(LivePlayRealtimeTest, ACacheThatDropsPassedBlocksMakesTheRenderThreadFreeNoMore) {
  const CheckedPlay keeping = play(128);
  const CheckedPlay dropping = play(8);
  for (const CheckedPlay* checked : {&keeping, &dropping}) {
    ASSERT_TRUE(checked->ended);
    EXPECT_EQ(checked->checkedThread, "tso.render");
    EXPECT_GT(checked->usage.allocations, 0u) << "the checker counted the play's render";
  }
  EXPECT_EQ(dropping.blocks, keeping.blocks);
  EXPECT_EQ(keeping.releasedBuffers, 0u) << "a feed that keeps 64 seconds behind drops nothing in 40";
  // Two sample buffers a block, one block for each two-second window the play left 4 s behind.
  EXPECT_GE(dropping.releasedBuffers, 2 * 15u);
  // The two plays' render threads may take a turn more or less, which frees a thing or two; a free
  // for each dropped block would pass this margin.
  const std::uint64_t droppedBlocks = dropping.releasedBuffers / 2;
  EXPECT_LT(dropping.usage.releases, keeping.usage.releases + droppedBlocks / 2)
      << "dropping: " << dropping.usage << "; keeping: " << keeping.usage << "; " << droppedBlocks << " blocks dropped";
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
