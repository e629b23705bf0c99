// The effects host interface's own operations: tickets, the synchronous fallbacks of the batch,
// asynchronous and queued families, and the refusals of the split family.
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/synth/effects/i_effects_host.h"

namespace tessaro::audio_engine::synth {
namespace {

// Implements only what every host must: processAudio doubles the left samples and reports the
// lane as its limiter reduction, or no result for lane 99; it records the calls it sees.
class RecordingHost : public IEffectsHost {
 public:
  // Reported by canInitializeProcessAudio; a test clears it to show a queued batch that names a
  // lane but must go without latencies.
  bool canInitialize = true;
  // Calls in the order they arrive. Entries hold the number of changes, not their contents, so
  // "setParameters 4 2" reads as lane 4 with two changes.
  std::vector<std::string> calls;

  bool canInitializeProcessAudio() override { return canInitialize; }
  bool canResetProcessing() override { return true; }
  // Returns fixed latencies, 128 for the lane and 256 for the mixer, which the queued test expects
  // to find again in its result.
  LatencyInfo initializeProcessAudio(std::int32_t lane) override {
    calls.push_back("initialize " + std::to_string(lane));
    return {128.0, 256.0, true};
  }
  void resetProcessing(std::int32_t) override {}
  std::vector<std::string> getMultiEffectInstances(std::int32_t) override { return {}; }
  void setMultiEffectParameters(std::int32_t, const std::string&, const std::vector<MultiEffectParameter>&) override {}
  void setParameters(std::int32_t lane, const std::vector<ParameterChange>& changes) override {
    calls.push_back("setParameters " + std::to_string(lane) + " " + std::to_string(changes.size()));
  }
  void enablePluginProcessing(std::int32_t, const std::string&, bool) override {}
  void processLoopcloudAudio(float*, float*, std::int32_t, const Transport&) override {}
  // The lane number comes back as the limiter reduction so that a result can be matched to its
  // job: a 3.0 must stem from lane 3. The samples are doubled before the check for lane 99, so a
  // lane without a result still has its audio processed.
  std::optional<LaneResult> processAudio(std::int32_t lane, float* left, float*, std::int32_t frames, const Transport&,
                                         std::vector<ParameterChange>& changes) override {
    calls.push_back("process " + std::to_string(lane) + " with " + std::to_string(changes.size()));
    for (int i = 0; i < frames; ++i) left[i] *= 2.0f;
    if (lane == 99) return std::nullopt;
    return LaneResult{static_cast<double>(lane), 0.0, 0.0, 0.0};
  }
  bool hasPlugin(std::int32_t, const std::string&) override { return false; }
  std::optional<std::string> multiEffectInstanceName(std::int32_t, const std::string&) override { return std::nullopt; }
};

// Owns the memory a LaneJob points into. The job holds bare pointers, so this object must stay
// alive and unmoved until the job's ticket has been redeemed.
struct LaneBuffers {
  std::vector<float> left = {1, 2, 3};
  std::vector<float> right = {0, 0, 0};
  // The job's held-back changes live here, as a lane's do with the lane.
  std::vector<ParameterChange> changes;
  // The frame count of 3 is the length of both vectors. A second call replaces `changes`, which an
  // earlier job from the same object still points at, so each job in these tests gets a
  // LaneBuffers of its own.
  LaneJob job(std::int32_t lane, std::vector<ParameterChange> parameters = {}) {
    changes = std::move(parameters);
    return LaneJob{lane, left.data(), right.data(), 3, Transport{}, &changes};
  }
};

// Returns the message of the exception the call throws, or an empty string if it returns normally,
// so comparing with a message also fails when nothing was thrown.
std::string errorOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "";
}

TEST(EffectsHost, DefaultBatchProcessesInOrderWithNaNsForMissingResults) {
  RecordingHost host;
  LaneBuffers a, b, c;
  std::vector<LaneJob> jobs = {a.job(1, {ParameterChange{}}), b.job(99), c.job(3)};
  std::vector<LaneResult> results;
  host.processAudioBatch(jobs, results);
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].limiterReductionGain, 1.0);
  // Lane 99 gave no result, yet it keeps its place with four NaNs. Results therefore stay aligned
  // with the jobs, and index 2 still belongs to lane 3.
  EXPECT_TRUE(std::isnan(results[1].limiterReductionGain) && std::isnan(results[1].trackCompressorReductionGain) &&
              std::isnan(results[1].limiterOutputGain) && std::isnan(results[1].trackCompressorOutputGain));
  EXPECT_EQ(results[2].limiterReductionGain, 3.0);
  EXPECT_EQ(a.left, (std::vector<float>{2, 4, 6}));
  // The jobs' own parameters are not applied here, and processAudio sees an empty list.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"process 1 with 0", "process 99 with 0", "process 3 with 0"}));
}

// Single jobs and batches draw from one counter: the single job gets 1 and the batch 2. The waits
// then run in reverse, batch first, to show that order does not matter.
TEST(EffectsHost, TicketsCountFromOneAndAreRedeemedOnceInAnyOrder) {
  RecordingHost host;
  LaneBuffers a, b;
  EXPECT_EQ(host.processAudioAsync(a.job(5)), 1);
  std::vector<LaneJob> jobs = {b.job(6)};
  EXPECT_EQ(host.processAudioBatchAsync(jobs), 2);
  std::vector<LaneResult> results;
  host.waitProcessAudioBatch(2, results);
  EXPECT_EQ(results.at(0).limiterReductionGain, 6.0);
  EXPECT_EQ(host.waitProcessAudio(1).limiterReductionGain, 5.0);
  // Ticket 1 was redeemed just above, so the second wait no longer finds it. Ticket 7 below was
  // never issued and is refused in the same way.
  EXPECT_EQ(errorOf([&] { host.waitProcessAudio(1); }), "waitProcessAudio: unknown ticket");
  EXPECT_EQ(errorOf([&] { host.waitProcessAudioBatch(2, results); }), "waitProcessAudioBatch: unknown ticket");
  QueuedBatchResult queued;
  EXPECT_EQ(errorOf([&] { host.waitQueuedProcessAudioBatch(7, queued); }), "waitQueuedProcessAudioBatch: unknown ticket");
  // The mixer variant reports under the plain queued name, without "Mixer", so the expected text
  // is the same as for the call before.
  EXPECT_EQ(errorOf([&] { host.waitQueuedProcessAudioBatchMixer(7, queued); }),
            "waitQueuedProcessAudioBatch: unknown ticket");
}

TEST(EffectsHost, AnEmptyBatchTicketHasNoFirstResult) {
  RecordingHost host;
  std::vector<LaneJob> none;
  const std::int32_t first = host.processAudioBatchAsync(none);
  // A single wait needs one result and an empty batch has none. The refusal still spends the
  // ticket, which is why the batch wait on the same ticket fails next and a second ticket is
  // needed to redeem an empty batch properly.
  EXPECT_EQ(errorOf([&] { host.waitProcessAudio(first); }), "waitProcessAudio: unknown ticket");
  std::vector<LaneResult> results(1);
  EXPECT_EQ(errorOf([&] { host.waitProcessAudioBatch(first, results); }), "waitProcessAudioBatch: unknown ticket");
  const std::int32_t second = host.processAudioBatchAsync(none);
  host.waitProcessAudioBatch(second, results);
  // The vector began with one element; redeeming an empty batch leaves it with none.
  EXPECT_TRUE(results.empty());
}

TEST(EffectsHost, QueuedBatchesSendParametersFirstAndRecordLatencyOnlyWhenAsked) {
  struct Case {
    const char* what;
    std::int32_t lane;
    bool canInitialize;
    bool valid;
    std::vector<std::string> calls;
  };
  // A lane of -1 asks for no latency. Lane 17 is initialised before anything else is sent. When
  // the host cannot initialise, that call is left out and the result is marked invalid, but both
  // jobs are processed all the same.
  const Case cases[] = {
      {"lane -1", -1, true, false, {"setParameters 4 2", "process 4 with 0", "process 8 with 0"}},
      {"lane 17", 17, true, true, {"initialize 17", "setParameters 4 2", "process 4 with 0", "process 8 with 0"}},
      {"lane 17 without initialise", 17, false, false, {"setParameters 4 2", "process 4 with 0", "process 8 with 0"}},
  };
  for (const Case& c : cases) {
    RecordingHost host;
    host.canInitialize = c.canInitialize;
    LaneBuffers a, b;
    std::vector<LaneJob> jobs = {a.job(4, {ParameterChange{}, ParameterChange{}}), b.job(8)};
    // Lane 4 brings two changes and gets one setParameters call ahead of all processing; lane 8
    // brings none and gets no call. Both are then processed with 0 changes, because the parameters
    // went out separately.
    const std::int32_t ticket = host.queueProcessAudioBatch(jobs, c.lane);
    QueuedBatchResult result;
    host.waitQueuedProcessAudioBatch(ticket, result);
    EXPECT_EQ(result.valid, c.valid) << c.what;
    // The latencies mean something just when the result is valid, so they are not compared
    // otherwise.
    if (c.valid) {
      EXPECT_EQ(result.laneLatency, 128.0);
      EXPECT_EQ(result.mixerLatency, 256.0);
    }
    EXPECT_EQ(result.results.size(), 2u) << c.what;
    EXPECT_EQ(host.calls, c.calls) << c.what;
  }
}

TEST(EffectsHost, SplitFamilyIsRefusedWithoutIt) {
  RecordingHost host;
  LaneBuffers a;
  // A host that overrides none of the optional families answers false to these queries, and the
  // calls below show what happens if it is asked regardless.
  EXPECT_FALSE(host.hasSplitInitialize());
  EXPECT_FALSE(host.hasQueuedMixer());
  EXPECT_FALSE(host.hasAsyncProcessing());
  const std::string suffix = ": this effects host has no split initializeProcessAudio";
  EXPECT_EQ(errorOf([&] { host.initializeMixer(17); }), "initializeMixer" + suffix);
  EXPECT_EQ(errorOf([&] { host.initializeMasterLatency(17); }), "initializeMasterLatency" + suffix);
  EXPECT_EQ(errorOf([&] { host.processAudioAsyncInitializeNext(a.job(1)); }), "processAudioAsyncInitializeNext" + suffix);
  EXPECT_EQ(errorOf([&] { host.waitProcessAudioLatency(1); }), "waitProcessAudioLatency" + suffix);
  // The refusal is a std::logic_error, whichever lane is passed.
  EXPECT_THROW(host.initializeMixer(0), std::logic_error);
  std::vector<LaneJob> jobs = {a.job(2)};
  // The mixer queue with a lane needs initializeMixer; its ticket is spent, nothing stored.
  EXPECT_EQ(errorOf([&] { host.queueProcessAudioBatchMixer(jobs, 17); }), "initializeMixer" + suffix);
  const std::int32_t ticket = host.queueProcessAudioBatchMixer(jobs, -1);
  // The refused mixer queue call took ticket 1, hence 2 here. The four refusals before it took
  // none, or this number would be higher.
  EXPECT_EQ(ticket, 2);
  QueuedBatchResult result;
  result.valid = true;
  host.waitQueuedProcessAudioBatchMixer(ticket, result);
  EXPECT_FALSE(result.valid) << "a result list used before holds nothing of its last batch";
  // Without an override a host reports multi-effect parameters as changed, even for an empty list.
  EXPECT_TRUE(host.multiEffectParametersChanged(0, "x", {}));
}

}  // namespace
}  // namespace tessaro::audio_engine::synth
