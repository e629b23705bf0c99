// The plug-in operations of the application's plugin messages, over the effects library shim
// (testing/fxrack-shim), which records what reaches the library and can refuse entries into a lane:
// outside a live play an operation goes to the live host on the message thread; during one it
// waits for the live render and is applied to the play's host between blocks, in order per lane,
// an operation whose lane cannot be entered holding back the later ones of that lane; the render
// thread hands what it applied back through the finished ring, and frees none of it while the ring
// has room. The engine runs in 'caller' mode with the test's thread as the application's thread.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/codec/tests/audio_fixtures.h"
#include "engine/effects/tests/effects_library_fixture.h"
#include "engine/engine/engine_impl.h"
#include "engine/export/synth/synth_session.h"
#include "engine/schedule/tests/schedule_fixture.h"
#include "engine/synth/engine.h"
#include "testing/fxrack-shim/shim_call.h"
#include "testing/realtime/realtime_checker.h"

namespace tessaro::audio_engine::engine {
namespace {

namespace fs = std::filesystem;
using tso::testing::RealtimeChecker;
using tso::testing::RealtimeUsage;

const std::string& shim() {
  static const std::string path = effects::testing::shimPath("libtso_fxrack_shim.so");
  return path;
}

template <class Fn>
Fn shimFunction(const char* name) {
  void* handle = ::dlopen(shim().c_str(), RTLD_NOW | RTLD_LOCAL);
  return handle != nullptr ? reinterpret_cast<Fn>(::dlsym(handle, name)) : nullptr;
}

void refuseEntries(std::int32_t lane, std::int32_t count) {
  shimFunction<void (*)(std::int32_t, std::int32_t)>("tsoShimRefuseEntries")(lane, count);
}

// What reached the library, as "entry lane value".
std::vector<std::string> recordedCalls() {
  std::vector<TsoShimCall> calls(1024);
  const auto read = shimFunction<std::int32_t (*)(TsoShimCall*, std::int32_t)>("tsoShimRecordedCalls");
  const std::int32_t count = read(calls.data(), static_cast<std::int32_t>(calls.size()));
  calls.resize(std::min(calls.size(), static_cast<std::size_t>(count)));
  std::vector<std::string> texts;
  for (const TsoShimCall& call : calls) {
    const char* entry = call.entry == TSO_IE_FULL_SET_PARAMETERS           ? "parameters"
                        : call.entry == TSO_IE_FULL_ENABLE_PLUGIN_PROCESSING ? "enable"
                                                                            : "loopcloud";
    texts.push_back(std::string(entry) + " " + std::to_string(call.lane) + " " + std::to_string(call.value));
  }
  return texts;
}

std::string parameters(std::int32_t lane, float value) {
  return "parameters " + std::to_string(lane) + " " + std::to_string(value);
}
std::string loopcloud(float volume) { return "loopcloud -1 " + std::to_string(volume); }

PluginOpRequest setParameter(std::int32_t lane, double value) {
  PluginOpRequest request;
  request.kind = detail::PluginOp::kSetParameters;
  request.lane = lane;
  request.parameters.push_back(PluginParameterEntry{"gain", "gain", value});
  return request;
}
PluginOpRequest setLoopcloudVolume(float volume) {
  PluginOpRequest request;
  request.kind = detail::PluginOp::kLoopcloudVolume;
  request.volume = volume;
  return request;
}

struct Fixture {
  explicit Fixture(std::function<void()> syncHook = {}) : mix(schedule::testing::prepare(schedule::testing::tracks(1))) {
    EXPECT_TRUE(effects::testing::configureShim(shim(), TSO_IE_FULL_VERSION, sizeof(TsoIeFullAbi)));
    fs::create_directories(folder.file("assets"));
    EngineOptions options;
    options.messageThread = kMessageThreadCaller;
    exporter::EffectsOptions effects;
    effects.library = shim();
    effects.assets = folder.file("assets");
    options.effects = effects;
    options.live.syncHook = std::move(syncHook);
    engine = std::make_unique<Engine::Impl>(std::move(options));
    engine->markMessageThread();
    EXPECT_NE(engine->liveHost(), nullptr);
  }
  // A live play's render over the live host, held at its start: it renders no block.
  void startLivePlay() {
    engine->setLivePlayActive(true);
    engine->setAcceptOverrides(true);
    detail::StartRender start;
    start.session = engine->makeSession(mix->project, *mix->evaluator, PlayOptions{});
    EXPECT_EQ(start.session->effectsHost(), engine->liveHost());
    start.kind = 0;
    start.horizon = start.session->controller().engine()->time;
    engine->postRender(std::move(start));
  }
  // Every live op posted so far was taken, and a turn of the render thread that began after it
  // (and after the commands posted before) has delivered what was pending: a turn delivers before
  // it takes its commands, so of two fences the second is taken by a later turn than the first.
  void renderTurns() {
    while (engine->liveOpsPending()) std::this_thread::yield();
    for (int fence = 0; fence < 2; ++fence) {
      const std::uint64_t generation = engine->nextGeneration();
      engine->postRender(detail::Fence{generation});
      engine->awaitRenderGeneration(generation);
    }
  }
  // Holds the render thread inside a task, once it is there, until the returned promise is set:
  // the live ops posted meanwhile are all taken by its next turn.
  std::promise<void> holdRenderThread() {
    auto entered = std::make_shared<std::promise<void>>();
    std::future<void> inside = entered->get_future();
    std::promise<void> release;
    std::packaged_task<void()> held([entered, released = release.get_future().share()] {
      entered->set_value();
      released.wait();
    });
    engine->postRender(detail::Task{std::move(held)});
    inside.wait();
    return release;
  }

  codec::testing::TempFolder folder;
  std::unique_ptr<schedule::testing::PlannedMix> mix;
  std::unique_ptr<Engine::Impl> engine;
};

TEST(PluginOpsTest, WithoutALivePlayAnOperationGoesToTheLiveHostOnTheMessageThread) {
  // Posted from the application's thread at once, or through the render thread while overrides may
  // wait (a play is being set up).
  for (const bool throughRenderThread : {false, true}) {
    SCOPED_TRACE(throughRenderThread);
    Fixture fixture;
    fixture.engine->setAcceptOverrides(throughRenderThread);
    fixture.engine->pluginOp(setParameter(3, 0.25));
    fixture.engine->pluginOp(setLoopcloudVolume(0.5f));
    fixture.renderTurns();
    EXPECT_TRUE(recordedCalls().empty()) << "nothing before the message thread's turn";
    fixture.engine->pumpMessageThread();
    EXPECT_EQ(recordedCalls(), (std::vector<std::string>{parameters(3, 0.25f), loopcloud(0.5f)}));
  }
}

TEST(PluginOpsTest, DuringALivePlayAnOperationWaitsForTheLiveRenderAndGoesToItsHost) {
  Fixture fixture;
  fixture.engine->setLivePlayActive(true);
  fixture.engine->setAcceptOverrides(true);
  fixture.engine->pluginOp(setParameter(2, 0.75));
  fixture.renderTurns();
  fixture.engine->pumpMessageThread();
  EXPECT_TRUE(recordedCalls().empty()) << "the play's render does not exist yet";
  fixture.startLivePlay();
  fixture.renderTurns();
  EXPECT_EQ(recordedCalls(), std::vector<std::string>{parameters(2, 0.75f)});
  fixture.engine->pumpMessageThread();
  EXPECT_EQ(recordedCalls().size(), 1u) << "applied once, by the render thread";
}

// Lane 5 refuses its first entry: its operation waits, and the later one of lane 5 waits behind it
// although the lane would take it, while those of lane 6 and the Loopcloud volume (no lane) go
// ahead; the next turn applies the two of lane 5 in their order.
TEST(PluginOpsTest, AnOperationWhoseLaneCannotBeEnteredHoldsBackTheLaterOnesOfItsLane) {
  Fixture fixture;
  fixture.startLivePlay();
  fixture.renderTurns();
  refuseEntries(5, 1);
  // All four reach the render thread in one turn.
  std::promise<void> release = fixture.holdRenderThread();
  fixture.engine->pluginOp(setParameter(5, 0.125));
  fixture.engine->pluginOp(setParameter(5, 0.25));
  fixture.engine->pluginOp(setParameter(6, 0.375));
  fixture.engine->pluginOp(setLoopcloudVolume(0.5f));
  release.set_value();
  fixture.renderTurns();
  EXPECT_EQ(recordedCalls(), (std::vector<std::string>{parameters(6, 0.375f), loopcloud(0.5f), parameters(5, 0.125f),
                                                       parameters(5, 0.25f)}));
}

// While lane 5 refuses every entry, 256 of its operations wait and further ones are dropped; once
// it takes them, the 256 are applied in their order.
TEST(PluginOpsTest, AtMost256OperationsWaitAndTheFirstOnesAreAppliedInOrder) {
  Fixture fixture;
  fixture.startLivePlay();
  fixture.renderTurns();
  refuseEntries(5, 1 << 30);
  std::vector<std::string> expected;
  for (int index = 0; index < 260; ++index) {
    const float value = static_cast<float>(index) / 1024.0f;
    fixture.engine->pluginOp(setParameter(5, value));
    if (index < 256) expected.push_back(parameters(5, value));
  }
  fixture.renderTurns();
  EXPECT_TRUE(recordedCalls().empty());
  refuseEntries(5, 0);
  fixture.engine->wakeRender();
  fixture.renderTurns();
  EXPECT_EQ(recordedCalls(), expected);
}

// The render thread's part between two Sync commands, which start and stop the real-time checker
// there: the operations it applied (Loopcloud volumes, which the host applies without allocating)
// and those beyond the 256 that may wait go to the finished ring; of 258 its 257 slots take all but
// the last, which the render thread destroys. The thread that drains the return rings frees the
// others.
TEST(PluginOpsTest, TheRenderThreadHandsWhatItAppliedBackThroughTheFinishedRing) {
  struct Row {
    int operations;
    std::uint64_t freedByTheRenderThread;
  };
  for (const Row& row : {Row{16, 0}, Row{258, 1}}) {
    SCOPED_TRACE(row.operations);
    std::optional<RealtimeChecker> checker;
    RealtimeUsage renderUsage;
    Fixture fixture([&] {
      if (!checker) {
        checker.emplace();
      } else {
        renderUsage = checker->stop();
      }
    });
    fixture.startLivePlay();
    fixture.renderTurns();
    const auto sync = [&] {
      const std::uint64_t generation = fixture.engine->nextGeneration();
      fixture.engine->postRender(detail::Sync{generation});
      fixture.engine->awaitRenderGeneration(generation);
    };
    sync();
    // All of them reach the render thread in one turn.
    std::promise<void> release = fixture.holdRenderThread();
    for (int index = 0; index < row.operations; ++index) {
      fixture.engine->pluginOp(setLoopcloudVolume(static_cast<float>(index) / 1024.0f));
    }
    release.set_value();
    fixture.renderTurns();
    sync();
    EXPECT_EQ(recordedCalls().size(), static_cast<std::size_t>(std::min(row.operations, 256)));
    EXPECT_EQ(renderUsage.releases, row.freedByTheRenderThread) << renderUsage;
    RealtimeChecker draining;
    fixture.engine->drainReturnRings();
    const RealtimeUsage drained = draining.stop();
    EXPECT_GE(drained.releases, static_cast<std::uint64_t>(row.operations) - row.freedByTheRenderThread) << drained;
  }
}

}  // namespace
}  // namespace tessaro::audio_engine::engine
