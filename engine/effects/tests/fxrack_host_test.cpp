// The effects host over the real library's table and over shims of older tables: processing in
// every style, the lane availability rule, refusals with their texts, the parameter memo, plug-ins
// (TsoGain at 0.5 halves a sine), pending loads and the plug-in host's events.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/effects/fxrack_host.h"
#include "engine/effects/tests/effects_library_fixture.h"
#include "testing/paths/test_folders.h"

namespace tessaro::audio_engine::effects {
namespace {

// Returns null after a failed creation, since EXPECT_NE notes the failure and goes on; callers
// therefore check the pointer with ASSERT_NE before they use it.
std::unique_ptr<FxrackHost> makeHost(const std::string& path = testing::realLibrary()) {
  std::string error;
  std::unique_ptr<FxrackHost> host = FxrackHost::create(path, &error, {});
  EXPECT_NE(host, nullptr) << error;
  return host;
}

// Sets up the shim before the host is created over it, since the host takes its table from the
// library as it loads. The length is in bytes and decides how far the table reaches; cleared names
// entry slots to be left null within that length.
std::unique_ptr<FxrackHost> shimHost(std::uint32_t length, const std::vector<std::int32_t>& cleared = {}) {
  EXPECT_TRUE(testing::configureShim(testing::shimPath("libtso_fxrack_shim.so"), 1, length, cleared));
  return makeHost(testing::shimPath("libtso_fxrack_shim.so"));
}

// A stereo block whose channels differ in shape and frequency, so that swapped or doubled channels
// would not compare equal.
struct Sine {
  explicit Sine(std::size_t frames = 2048) : left(frames), right(frames) {
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = 0.5f * std::sin(0.05f * float(i));
      right[i] = 0.5f * std::cos(0.03f * float(i));
    }
  }
  // The job borrows this object's buffers, so the Sine has to stay alive, with its vectors
  // unresized, until the job has been processed or its ticket waited for. The frame count is not
  // checked against the vectors here; the default of 2048 matches the default constructor and the
  // library's block.
  synth::LaneJob job(std::int32_t lane, std::int32_t frames = 2048) {
    synth::LaneJob job;
    job.lane = lane;
    job.left = left.data();
    job.right = right.data();
    job.frames = frames;
    job.transport.tempo = 120.0;
    return job;
  }
  std::vector<float> left, right;
};

// Turns a refusal into its text for comparison. A call that returns normally gives "no error", so
// an expected refusal that does not come fails the same comparison as one with the wrong words.
// Anything not derived from std::exception passes through.
template <typename Call>
std::string errorOf(Call&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

TEST(FxrackHostTest, CreationPassesTheLoadersReason) {
  std::string error;
  EXPECT_EQ(FxrackHost::create("/nowhere/libfxrack_c.so", &error, {}), nullptr);
  EXPECT_EQ(error, "cannot load /nowhere/libfxrack_c.so");
  // The null error pointer checks that a caller who does not want the reason still gets a plain
  // null host.
  EXPECT_EQ(FxrackHost::create("linked:fxrack_c", nullptr, {}), nullptr);
}

TEST(FxrackHostTest, ASynchronousBlockCopiesOnlyTheFramesItWasGiven) {
  auto host = makeHost();
  ASSERT_NE(host, nullptr);
  // The buffers are longer than the 1024 frames passed below, so the 1976 samples after them show
  // any write past the given count.
  Sine block(3000);
  const Sine original(3000);
  std::vector<synth::ParameterChange> none;
  const auto result = host->processAudio(0, block.left.data(), block.right.data(), 1024, {}, none);
  ASSERT_TRUE(result.has_value());
  // The same first 1024 frames through a fresh lane as a whole block of the library's size.
  Sine whole;
  // Zeros after frame 1024 make this full block what a short block looks like once padded to 2048.
  // Lane 1 takes it because lane 0 has already processed audio and may carry state from it.
  std::fill(whole.left.begin() + 1024, whole.left.end(), 0.0f);
  std::fill(whole.right.begin() + 1024, whole.right.end(), 0.0f);
  host->processAudio(1, whole.left.data(), whole.right.data(), 2048, {}, none);
  // Exact equality is meant: the same input through two fresh lanes has to give the same bits,
  // whether the block was short or padded by hand.
  for (std::size_t i = 0; i < 1024; ++i) ASSERT_EQ(block.left[i], whole.left[i]) << i;
  for (std::size_t i = 1024; i < 3000; ++i) ASSERT_EQ(block.left[i], original.left[i]) << i;

  // Batches do not get the padding that the synchronous call above gives: a job has to carry
  // exactly the library's 2048 frames, so 1024 is refused by count.
  std::vector<synth::LaneJob> jobs{block.job(1, 1024)};
  std::vector<synth::LaneResult> results;
  EXPECT_EQ(errorOf([&] { host->processAudioBatch(jobs, results); }),
            "lane job of 1024 samples, the library takes 2048");
  // A job of the right length, so that the null right channel is what gets it refused.
  jobs = {block.job(1)};
  jobs[0].right = nullptr;
  EXPECT_EQ(errorOf([&] { host->processAudioBatch(jobs, results); }), "lane job without buffers");
}

// Two scopes of refusal are checked: a plain job blocks work on its own lane and a whole
// initialize, while a batch that initializes the mixer also blocks a lane outside the batch.
TEST(FxrackHostTest, ALaneWithAJobInFlightIsRefusedUntilItsWait) {
  auto host = makeHost();
  ASSERT_NE(host, nullptr);
  ASSERT_TRUE(host->hasAsyncProcessing());
  ASSERT_TRUE(host->hasSplitInitialize());
  ASSERT_TRUE(host->hasQueuedMixer());
  // Separate buffers, because jobs in flight still use one and two; the synchronous calls made
  // meanwhile work on three.
  Sine one, two, three;
  const std::int32_t ticket = host->processAudioAsync(one.job(1));
  ASSERT_NE(ticket, 0);
  EXPECT_EQ(errorOf([&] { host->resetProcessing(1); }),
            "resetProcessing on lane 1 while its job (ticket " + std::to_string(ticket) + ") is in flight");
  // Lane 2 has no job yet, so the job on lane 1 does not hold its reset back. This has to come
  // before the batch below takes lane 2.
  host->resetProcessing(2);
  std::vector<synth::LaneJob> batch{two.job(2)};
  const std::int32_t batchTicket = host->processAudioBatchAsync(batch);
  ASSERT_NE(batchTicket, 0);
  // The count is of jobs, not tickets: one from the single call on lane 1 and one from the batch
  // on lane 2 make 2.
  EXPECT_EQ(errorOf([&] { host->initializeProcessAudio(0); }),
            "initializeProcessAudio while 2 lane job(s) are in flight");
  host->waitProcessAudio(ticket);
  std::vector<synth::LaneResult> results;
  host->waitProcessAudioBatch(batchTicket, results);
  EXPECT_EQ(results.size(), 1u);
  // The first wait used the ticket up, so a second wait on it is refused as unknown instead of
  // blocking.
  EXPECT_EQ(errorOf([&] { host->waitProcessAudioBatch(batchTicket, results); }), "waitProcessAudioBatch: unknown ticket");
  // With both tickets waited for, the initialize refused above goes through.
  EXPECT_TRUE(host->initializeProcessAudio(0).valid);

  std::vector<synth::LaneJob> mixed{one.job(1), two.job(2)};
  const std::int32_t mixerTicket = host->queueProcessAudioBatchMixer(mixed, 0);
  ASSERT_NE(mixerTicket, 0);
  std::vector<synth::ParameterChange> none;
  // Lane 1 is in the batch and lane 3 is not, yet both are refused with the same text.
  for (std::int32_t lane : {1, 3}) {
    EXPECT_EQ(errorOf([&] { host->processAudio(lane, three.left.data(), three.right.data(), 2048, {}, none); }),
              "processAudio on lane " + std::to_string(lane) +
                  " while a batch that initializes the mixer (ticket " + std::to_string(mixerTicket) +
                  ") is in flight");
  }
  // Lane 0 is let through while the mixer batch is still in flight, unlike lanes 1 and 3. No error
  // is expected, so an exception here would fail the test.
  host->processAudio(0, three.left.data(), three.right.data(), 2048, {}, none);
  synth::QueuedBatchResult done;
  host->waitQueuedProcessAudioBatchMixer(mixerTicket, done);
  EXPECT_EQ(done.results.size(), 2u);
  EXPECT_TRUE(done.valid);
  // NaN marks a latency that this batch does not report; it has to be tested with isnan, since NaN
  // compares unequal to itself.
  EXPECT_TRUE(std::isnan(done.laneLatency));
  // Lane 1 was refused before the wait and is accepted after it, so the wait is what lifts the
  // refusal.
  host->processAudio(1, three.left.data(), three.right.data(), 2048, {}, none);
}

// The lengths sit at the edges of the entry groups: 247 is one byte short of the async entries,
// 279 one short of the split initialize and 519 one short of live hosting.
TEST(FxrackHostTest, OlderTablesFallBackOrRefuseWithTheirUsageTexts) {
  {
    auto host = shimHost(247);
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(host->hasAsyncProcessing());
    Sine block;
    // The base's synchronous defaults number their own tickets.
    const std::int32_t ticket = host->processAudioAsync(block.job(1));
    EXPECT_EQ(ticket, 1);
    const synth::LaneResult result = host->waitProcessAudio(ticket);
    EXPECT_FALSE(std::isnan(result.limiterOutputGain));
    std::vector<synth::LaneJob> jobs{block.job(1)};
    EXPECT_EQ(errorOf([&] { host->queueProcessAudioBatchMixer(jobs, 0); }),
              "queueProcessAudioBatchMixer: the library has no queued mixer initialize");
  }
  {
    // One byte more completes the last async pointer, while the split family needs 280 bytes and
    // stays off.
    auto host = shimHost(248);
    ASSERT_NE(host, nullptr);
    EXPECT_TRUE(host->hasAsyncProcessing());
    EXPECT_FALSE(host->hasSplitInitialize());
  }
  // Without the split family every host refuses it with one text, with async entries or without.
  for (const std::uint32_t length : {247u, 248u, 279u}) {
    auto host = shimHost(length);
    ASSERT_NE(host, nullptr);
    Sine block;
    // The shared end of the refusals; the method's name goes in front, as in "initializeMixer:
    // this effects host has no split initializeProcessAudio".
    const std::string missing = ": this effects host has no split initializeProcessAudio";
    EXPECT_EQ(errorOf([&] { host->initializeMixer(0); }), "initializeMixer" + missing) << length;
    EXPECT_EQ(errorOf([&] { host->initializeMasterLatency(0); }), "initializeMasterLatency" + missing) << length;
    EXPECT_EQ(errorOf([&] { host->processAudioAsyncInitializeNext(block.job(1)); }),
              "processAudioAsyncInitializeNext" + missing)
        << length;
    EXPECT_EQ(errorOf([&] { host->waitProcessAudioLatency(1); }), "waitProcessAudioLatency" + missing) << length;
  }
  {
    auto host = shimHost(519);
    ASSERT_NE(host, nullptr);
    EXPECT_FALSE(host->hasLiveHosting());
    EXPECT_EQ(errorOf([&] { host->removePlugin(0, "p"); }),
              "removePlugin: the effects library has no live hosting (M5e)");
    EXPECT_EQ(errorOf([&] { host->loadPlugin(0, {}, "p"); }),
              "loadPlugin: the effects library has no live hosting (M5e)");
  }
  {
    // The table has its full length, but the start entry is null. Live hosting is therefore
    // present and the loads do not throw: they answer that no plug-in host runs.
    auto host = shimHost(576, {TSO_IE_FULL_START_PLUGIN_HOST});
    ASSERT_NE(host, nullptr);
    EXPECT_EQ(host->loadPlugin(0, {}, "p"), R"({"errorMessage":"The plugin host is not running"})");
    bool called = false;
    // Ticket 0 means that the load was not accepted. The callback is not called then, so a caller
    // has to act on the 0 and not wait for a completion.
    EXPECT_EQ(host->loadPluginAsync(0, {}, "p", [&](const std::string&) { called = true; }), 0u);
    EXPECT_FALSE(called);
    // startPluginHost gives its failure as text, where the empty string stands for success.
    EXPECT_EQ(host->startPluginHost(), "the effects library has no plugin host");
    EXPECT_EQ(host->pendingLoadCount(), 0u);
  }
}

// The answer is the state held after the call and not a sign of success: setting false answers
// false. The third call shows that the flag can be raised again after it was lowered.
TEST(FxrackHostTest, OfflineRenderAnswersTheFlagTheLibraryHolds) {
  auto host = makeHost();
  ASSERT_NE(host, nullptr);
  EXPECT_TRUE(host->setOfflineRender(true));
  EXPECT_FALSE(host->setOfflineRender(false));
  EXPECT_TRUE(host->setOfflineRender(true));
  auto without = shimHost(576, {TSO_IE_FULL_SET_OFFLINE_RENDER});
  ASSERT_NE(without, nullptr);
  // Asked for true, the host answers false, because without the entry no flag is set. A caller can
  // tell from this that blocks will not be rendered offline.
  EXPECT_FALSE(without->setOfflineRender(true));
}

// A TSO FX preset the library's own multi-effect module takes (the multi-effect path is a folder).
std::unique_ptr<FxrackHost> tsoFxHost() {
  // The core path is set before the host is handed out, so that the caller can load multi-effects
  // at once. A failed creation is passed on as null.
  auto host = makeHost();
  if (host) host->setMultiEffectCore(std::filesystem::temp_directory_path().string());
  return host;
}

// The raw strings join into one JSON text without line breaks. Its length is passed along with the
// pointer at the loads.
const std::string kTrimPreset =
    R"({"format":"tsofx.preset","formatVersion":1,"id":"quiet","name":"Quiet",)"
    R"("rack":{"chain":[{"id":"trim","type":"tso.trim","params":{"level":-12}}]}})";

// A multi-effect is looked up in two steps: an id such as fx1 leads to a preset name, and that
// name leads to the instance loaded on the lane. Either step can fail, and the answer is then
// nullopt.
TEST(FxrackHostTest, AMultiEffectIsFoundByItsNameAndByTheIdsThatNameIt) {
  auto host = tsoFxHost();
  ASSERT_NE(host, nullptr);
  const std::string id =
      host->loadMultiEffect(0, "quiet.tsofx.json", kTrimPreset.data(), static_cast<std::int32_t>(kTrimPreset.size()));
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(host->multiEffectInstanceName(0, "quiet.tsofx.json"), id);
  EXPECT_EQ(host->multiEffectInstanceName(0, "fx1"), std::nullopt);
  host->setMultiEffectNames({{"fx1", "quiet.tsofx.json"}, {"fx2", "elsewhere.tsofx.json"}});
  // Setting equal names again must not publish another snapshot, so the version stays as it was.
  const std::uint64_t version = host->currentSnapshot()->version;
  host->setMultiEffectNames({{"fx1", "quiet.tsofx.json"}, {"fx2", "elsewhere.tsofx.json"}});
  EXPECT_EQ(host->currentSnapshot()->version, version);
  std::string kept;
  EXPECT_TRUE(host->multiEffectInstanceNameInto(0, "fx1", kept));
  EXPECT_EQ(kept, id);
  // Only on the lanes its name is loaded on, and only while it is.
  EXPECT_EQ(host->multiEffectInstanceName(1, "fx1"), std::nullopt);
  EXPECT_EQ(host->multiEffectInstanceName(0, "fx2"), std::nullopt);
  host->removeMultiEffect(0, "quiet.tsofx.json");
  EXPECT_EQ(host->multiEffectInstanceName(0, "fx1"), std::nullopt);
  ASSERT_FALSE(
      host->loadMultiEffect(0, "quiet.tsofx.json", kTrimPreset.data(), static_cast<std::int32_t>(kTrimPreset.size()))
          .empty());
  // The id resolves again without another setMultiEffectNames, because removing a multi-effect
  // leaves the names in place. The reset below is what clears them.
  EXPECT_NE(host->multiEffectInstanceName(0, "fx1"), std::nullopt);
  host->reset();
  EXPECT_TRUE(host->currentSnapshot()->multiEffectNames.empty());
}

// The memo holds the last parameters set for an instance on a lane, and the question compares
// against them. It is also tied to the lane's revision, so a change to the lane makes equal
// parameters count as changed.
TEST(FxrackHostTest, UnchangedMultiEffectParametersAreSentOnceUntilTheLaneChanges) {
  auto host = makeHost();
  ASSERT_NE(host, nullptr);
  const std::vector<synth::MultiEffectParameter> parameters{{"0", 0.25}, {"3", 1.0}};
  // An instance with nothing recorded counts as having no parameters, so an empty list is
  // unchanged and the two values below are a change.
  EXPECT_FALSE(host->multiEffectParametersChanged(4, "unknown", {}));
  EXPECT_TRUE(host->multiEffectParametersChanged(4, "unknown", parameters));
  host->setMultiEffectParameters(4, "instance", parameters);
  EXPECT_FALSE(host->multiEffectParametersChanged(4, "instance", parameters));
  EXPECT_TRUE(host->multiEffectParametersChanged(4, "instance", {{"0", 0.5}, {"3", 1.0}}));
  // A list that is a shorter part of the recorded one still counts as changed, though its value
  // for "0" is the same.
  EXPECT_TRUE(host->multiEffectParametersChanged(4, "instance", {{"0", 0.25}}));
  // A removal, even of a key never loaded, advances the lane's revision.
  host->removeMultiEffectLive(4, "never loaded");
  // These are the parameters found unchanged above; now they have to be sent again.
  EXPECT_TRUE(host->multiEffectParametersChanged(4, "instance", parameters));
  // NaN is unequal to itself, so a recorded NaN does not match the next one and the parameter is
  // sent again.
  host->setMultiEffectParameters(4, "instance", {{"0", NAN}});
  EXPECT_TRUE(host->multiEffectParametersChanged(4, "instance", {{"0", NAN}}));
}

TEST(FxrackHostTest, IdsFollowTheSnapshotsThatTheRenderThreadReads) {
  auto host = makeHost();
  ASSERT_NE(host, nullptr);
  // There is no snapshot before the first change, so a reader has to expect null here.
  EXPECT_EQ(host->currentSnapshot(), nullptr);
  // An empty library id still marks the key as loaded, but there is no instance to name: hasPlugin
  // says yes and the look-up by name says nullopt.
  host->setPluginLoaded(2, "empty", "");
  host->setPluginLoaded(2, "gain", "lib-7");
  EXPECT_TRUE(host->hasPlugin(2, "empty"));
  EXPECT_EQ(host->multiEffectInstanceName(2, "empty"), std::nullopt);
  EXPECT_EQ(host->multiEffectInstanceName(2, "gain"), "lib-7");
  EXPECT_FALSE(host->hasPlugin(3, "gain"));
  // The render path's form answers the same into a kept string, and leaves it alone for no id.
  std::string kept = "before";
  EXPECT_FALSE(host->multiEffectInstanceNameInto(2, "empty", kept));
  EXPECT_EQ(kept, "before");
  EXPECT_TRUE(host->multiEffectInstanceNameInto(2, "gain", kept));
  EXPECT_EQ(kept, "lib-7");
  synth::MultiEffectInstances instances;
  // An entry left from an earlier answer, which the call has to replace and not add to.
  instances.push("stale");
  host->multiEffectInstancesInto(2, instances);
  EXPECT_TRUE(instances == host->getMultiEffectInstances(2));
  // Two setPluginLoaded calls gave version 2; the look-ups between them and here published
  // nothing.
  EXPECT_EQ(host->currentSnapshot()->version, 2u);
  // Pinning has to be on before the snapshot is adopted, and the raw pointer below is read after
  // three newer snapshots were published.
  host->setSnapshotPinning(true);
  host->adoptCurrentSnapshot();
  const FxrackHost::IdSnapshot* adopted = host->currentSnapshot();
  for (int change = 0; change < 3; ++change) host->setPluginLoaded(2, "gain", "lib-" + std::to_string(change));
  // The adopted snapshot stays readable while pinned.
  EXPECT_EQ(adopted->version, 2u);
  EXPECT_EQ(adopted->ids.at(2).at("gain"), "lib-7");
  // Version 2 plus three changes gives 5, so the current snapshot moves on while the adopted one
  // keeps "lib-7".
  EXPECT_EQ(host->currentSnapshot()->version, 5u);
  host->removePlugin(2, "gain");
  EXPECT_FALSE(host->hasPlugin(2, "gain"));
}

TEST(FxrackHostTest, TsoGainAtHalfHalvesASineAndResetDropsPendingLoads) {
  auto host = makeHost();
  ASSERT_NE(host, nullptr);
  ::setenv("TSO_PLUGIN_HOST_PATH", testing::pluginHostProgram().c_str(), 1);
  // The variable is set just around the start, which is the call that looks for the host program,
  // and is removed afterwards so that it does not reach later tests.
  ASSERT_EQ(host->startPluginHost(), "");
  ::unsetenv("TSO_PLUGIN_HOST_PATH");
  PluginDescription gain;
  gain.name = "TsoGain";
  gain.formatName = "VST3";
  gain.xml = testing::bundleXml("TsoGain");
  const std::string result = host->loadPlugin(3, gain, "gain");
  // Parsing without exceptions turns a bad reply into a value that is no object, so the assertion
  // below fails and prints the raw text.
  const auto parsed = nlohmann::json::parse(result, nullptr, false);
  ASSERT_TRUE(parsed.is_object()) << result;
  ASSERT_TRUE(parsed.contains("pluginId")) << result;
  const std::string id = parsed["pluginId"].get<std::string>();
  // Two names are in use: "gain" is the caller's key, and the id from the reply is the library's.
  // This call ties them together, while enablePluginProcessing takes the library's id.
  host->setPluginLoaded(3, "gain", id);
  host->enablePluginProcessing(3, id, true);
  // Offline, a block waits for the hosted plug-in instead of playing dry; the first block warms
  // the lane up.
  ASSERT_TRUE(host->setOfflineRender(true));
  Sine block;
  const Sine original;
  std::vector<synth::ParameterChange> none;
  host->processAudio(3, block.left.data(), block.right.data(), 2048, {}, none);
  // Processing works in place, so the warm-up left its output in the block; a fresh sine goes in
  // for the block that is measured.
  block = Sine();
  host->processAudio(3, block.left.data(), block.right.data(), 2048, {}, none);
  // Every 97th sample is enough for a plain gain. At i = 97 the left input is 0.5 * sin(4.85),
  // about -0.4953, so about -0.2476 is expected.
  for (std::size_t i = 0; i < 2048; i += 97) {
    ASSERT_NEAR(block.left[i], 0.5f * original.left[i], 1e-5) << i;
    ASSERT_NEAR(block.right[i], 0.5f * original.right[i], 1e-5) << i;
  }

  // The callbacks write into this local, which is destroyed before the host, so no load may still
  // be pending at the end of the test.
  std::vector<std::string> completions;
  for (std::int32_t lane : {5, 6}) {
    host->loadPluginAsync(lane, gain, "later", [&](const std::string& text) { completions.push_back(text); });
  }
  const std::size_t pending = host->pendingLoadCount();
  // The reset calls the dropped loads' callbacks itself, before it returns, with "dropped":true to
  // tell them from loads that failed.
  host->reset();
  EXPECT_EQ(host->pendingLoadCount(), 0u);
  EXPECT_EQ(completions.size(), 2u - (2u - pending));
  for (std::size_t index = 2 - pending; index < completions.size(); ++index) {
    EXPECT_EQ(completions[index], R"({"errorMessage":"the plugin went before it loaded","dropped":true})");
  }
  const std::size_t afterReset = completions.size();
  // Pumping after the reset must not bring a late completion: a dropped load is answered once.
  for (int turn = 0; turn < 20; ++turn) host->pumpEvents();
  EXPECT_EQ(completions.size(), afterReset);
  EXPECT_FALSE(host->hasPlugin(3, "gain"));
}

// The listener is called within the start itself, since the events are there without any
// pumpEvents call.
TEST(FxrackHostTest, PluginHostStartsAreReportedAsEvents) {
  auto host = makeHost();
  ASSERT_NE(host, nullptr);
  std::vector<std::string> events;
  host->setHostEventListener([&](const std::string& event) { events.push_back(event); });
  ::unsetenv("TSO_PLUGIN_HOST_PATH");
  const std::string failed = host->startPluginHost();
  EXPECT_NE(failed, "");
  EXPECT_FALSE(host->restartPluginHost());
  // The failed start and the failed restart report one event apiece.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], R"({"allPlugins":true,"crashCount":0,"pluginName":"","reason":")" + failed +
                           R"(","type":"startFailed"})");
  ::setenv("TSO_PLUGIN_HOST_PATH", testing::pluginHostProgram().c_str(), 1);
  EXPECT_EQ(host->startPluginHost(), "");
  ASSERT_EQ(events.size(), 3u);
  // The start that succeeds after failures is reported as recovered, with an empty reason.
  EXPECT_EQ(events[2], R"({"allPlugins":true,"crashCount":0,"pluginName":"","reason":"","type":"recovered"})");
  EXPECT_STREQ(pluginHostStateName(host->pluginHostStatus().state), "running");
  EXPECT_STREQ(pluginHostStateName(7), "stopped");
  ::unsetenv("TSO_PLUGIN_HOST_PATH");
}

// The start hands its reason to the caller and prints nothing; the first plug-in load after it
// prints the warning, and further loads stay quiet until another start fails.
TEST(FxrackHostTest, AFailedPluginHostStartIsSaidOnceByThePluginLoadsAfterIt) {
  auto host = makeHost();
  ASSERT_NE(host, nullptr);
  ::unsetenv("TSO_PLUGIN_HOST_PATH");
  const std::string line = "[audio-engine] warning: the plugin host did not start, so no third-party plugin loads: ";
  ::testing::internal::CaptureStderr();
  const std::string failed = host->startPluginHost();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  ASSERT_NE(failed, "");
  PluginDescription gain;
  gain.name = "TsoGain";
  gain.formatName = "VST3";
  ::testing::internal::CaptureStderr();
  host->loadPlugin(0, gain, "a");
  host->loadPlugin(1, gain, "b");
  // Two loads on different lanes give one line, so the warning belongs to the failed start and not
  // to the lane or the load.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + failed + "\n");
  // A later start that fails again is said again, by the next load.
  EXPECT_NE(host->startPluginHost(), "");
  ::testing::internal::CaptureStderr();
  // The asynchronous load prints the same warning. Its callback is empty, as the test looks at
  // stderr alone.
  host->loadPluginAsync(2, gain, "c", {});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), line + failed + "\n");
}

}  // namespace
}  // namespace tessaro::audio_engine::effects
