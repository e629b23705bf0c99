// Re-priming over the real effects library: a live render with effects keeps the notes it was
// posted, and a re-prime primes the lanes of the slot's notes around its time that no voice of
// another slot sounds on, through the session's lane primer; held notes that ended long ago make
// room for new ones, their storage freed by the thread that frees the render thread's returns.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/engine/engine_impl.h"
#include "engine/engine/render/render_command.h"
#include "engine/export/synth/synth_session.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/synth/engine.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;
constexpr double kInfinity = std::numeric_limits<double>::infinity();

struct HeldNote {
  std::int32_t slot;
  std::int32_t lane;
  double time;
  // -1: never released.
  double releaseTime = -1.0;
  double releaseLength = 0.0;
};

// An engine with the real effects library, its assets in `folder`.
EngineOptions withEffects(const codec::testing::TempFolder& folder) {
  fs::create_directories(folder.file("assets"));
  EngineOptions options;
  exporter::EffectsOptions effects;
  effects.library = fs::absolute(test_folders::out() / "libfxrack_c.so");
  effects.assets = folder.file("assets");
  options.effects = effects;
  return options;
}

struct Case {
  const char* what;
  std::vector<HeldNote> notes;
  double time = 1.0;
  std::int32_t slot = 1;
  double lookahead = 0.5;
  std::uint64_t batches = 0;
  std::uint64_t lanes = 0;
  // The render runs past this time before the notes are posted.
  double renderedPast = 0.0;
};

// Notes that ended at 0.15 s, posted once the render is past 2.2 s.
std::vector<HeldNote> endedLongAgo(std::size_t count) {
  std::vector<HeldNote> notes(count, HeldNote{1, 0, 0.0, 0.1, 0.05});
  // The next note, of another slot, finds the list full.
  notes.push_back(HeldNote{2, 3, 0.5});
  return notes;
}

class RePrimeTest : public ::testing::TestWithParam<Case> {};

TEST_P(RePrimeTest, PrimesTheLanesOfTheSlotsNotesAroundItsTime) {
  const Case& c = GetParam();
  codec::testing::TempFolder folder;
  EngineOptions options = withEffects(folder);
  Engine::Impl engine(std::move(options));
  const auto mix = schedule::testing::prepare(schedule::testing::tracks(1));
  detail::StartRender start;
  start.session = engine.makeSession(mix->project, *mix->evaluator, PlayOptions{});
  ASSERT_NE(start.session->effectsHost(), nullptr);
  start.session->controller().engine()->lookahead = c.lookahead;
  start.kind = 0;
  start.horizon = c.renderedPast > 0 ? kInfinity : 0.0;
  engine.postRender(std::move(start));
  std::vector<AudioBlock> taken(engine.outputRing().slotCount());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (double reached = 0.0; reached < c.renderedPast;) {
    ASSERT_LT(std::chrono::steady_clock::now(), until) << "the render reached " << reached << " s";
    const std::size_t count = engine.pullBlocks(taken);
    if (count > 0) reached = taken[count - 1].meta.time;
    if (count == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (const HeldNote& held : c.notes) {
    detail::Note note;
    note.time = held.time;
    note.note.channel = held.lane;
    note.releaseTime = held.releaseTime;
    note.releaseLength = held.releaseLength;
    note.slot = held.slot;
    engine.postRender(std::move(note));
  }
  engine.postRender(detail::RePrime{c.time, c.slot});
  const std::uint64_t fence = engine.nextGeneration();
  engine.postRender(detail::Fence{fence});
  engine.awaitRenderGeneration(fence);
  EXPECT_EQ(engine.primedBatches(), c.batches);
  EXPECT_EQ(engine.primedLanes(), c.lanes);
  EXPECT_EQ(engine.primingSeconds() > 0.0, c.batches > 0);
}

INSTANTIATE_TEST_SUITE_P(
    HeldNotes, RePrimeTest,
    ::testing::Values(
        Case{"a note of the slot sounding at the time", {{1, 0, 0.8}}, 1.0, 1, 0.5, 1, 1},
        Case{"notes on two lanes, one of them twice", {{1, 0, 0.8}, {1, 2, 0.9}, {1, 0, 1.0}}, 1.0, 1, 0.5, 1, 2},
        Case{"only another slot's note", {{2, 0, 0.8}}, 1.0, 1, 0.5, 0, 0},
        Case{"a note that ended before the lookahead", {{1, 0, 0.0, 0.3, 0.1}}, 1.0, 1, 0.5, 0, 0},
        Case{"a note that ends within the lookahead", {{1, 0, 0.0, 0.5, 0.1}}, 1.0, 1, 0.5, 1, 1},
        Case{"a note that starts after the next block", {{1, 0, 1.2}}, 1.0, 1, 0.5, 0, 0},
        Case{"its lane sounding from another slot", {{2, 0, 0.8}, {1, 0, 0.8}}, 1.0, 1, 0.5, 0, 0},
        Case{"the other lane primed beside it", {{2, 0, 0.8}, {1, 0, 0.8}, {1, 4, 0.8}}, 1.0, 1, 0.5, 1, 1},
        Case{"a synth without a finite lookahead", {{1, 0, 0.8}}, 1.0, 1, kInfinity, 0, 0},
        Case{"511 ended notes are kept", endedLongAgo(511), 0.1, 1, 0.5, 1, 1, 2.2},
        Case{"the 513th note drops those that ended over 2 s ago", endedLongAgo(512), 0.1, 1, 0.5, 0, 0, 2.2}),
    [](const ::testing::TestParamInfo<Case>& info) {
      std::string name;
      for (const char* c = info.param.what; *c != '\0'; ++c) name += std::isalnum(*c) != 0 ? *c : '_';
      return name;
    });

// Counts the holds of the notes' sources that were let go of, and those let go of elsewhere than
// on the test's own thread, which frees the render thread's returns here.
struct HoldCounts {
  std::atomic<std::uint64_t> released{0};
  std::atomic<std::uint64_t> elsewhere{0};
  std::thread::id freeing = std::this_thread::get_id();
};

class CountedHold final : public synth::SourceHold {
 public:
  explicit CountedHold(HoldCounts& counts) : counts_(counts) {}
  ~CountedHold() override {
    counts_.released.fetch_add(1);
    if (std::this_thread::get_id() != counts_.freeing) counts_.elsewhere.fetch_add(1);
  }
  void release() override {}

 private:
  HoldCounts& counts_;
};

TEST(RePrimeHeldNotesTest, DroppedNotesAreFreedOffTheRenderThread) {
  codec::testing::TempFolder folder;
  EngineOptions options = withEffects(folder);
  HoldCounts counts;
  {
    Engine::Impl engine(std::move(options));
    const auto mix = schedule::testing::prepare(schedule::testing::tracks(1));
    detail::StartRender start;
    start.session = engine.makeSession(mix->project, *mix->evaluator, PlayOptions{});
    ASSERT_NE(start.session->effectsHost(), nullptr);
    start.kind = 0;
    start.horizon = kInfinity;
    engine.postRender(std::move(start));
    std::vector<AudioBlock> taken(engine.outputRing().slotCount());
    const auto renderPast = [&](double time) {
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      for (double reached = 0.0; reached < time;) {
        ASSERT_LT(std::chrono::steady_clock::now(), until) << "the render reached " << reached << " s";
        const std::size_t count = engine.pullBlocks(taken);
        if (count > 0) reached = taken[count - 1].meta.time;
        if (count == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    };
    renderPast(2.2);
    const auto post = [&](double time, double releaseTime, bool held) {
      detail::Note note;
      note.time = time;
      note.note.source = "a stream cache key long enough to live on the heap";
      note.releaseTime = releaseTime;
      note.releaseLength = 0.05;
      note.slot = 1;
      if (held) note.note.sourceHold = std::make_shared<CountedHold>(counts);
      engine.postRender(std::move(note));
    };
    for (std::size_t i = 0; i < 512; ++i) post(0.0, 0.1, true);
    // The voices end (letting go of their own holds) before the list fills.
    renderPast(2.4);
    post(2.5, -1.0, false);
    const std::uint64_t fence = engine.nextGeneration();
    engine.postRender(detail::Fence{fence});
    engine.awaitRenderGeneration(fence);
    EXPECT_EQ(counts.released.load(), 0u);
    engine.drainReturnRings();
    EXPECT_EQ(counts.released.load(), 512u);
    EXPECT_EQ(counts.elsewhere.load(), 0u);
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
