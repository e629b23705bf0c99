// The effects host wrappers of a synth session over a scripted inner host: the dry-on-error host's
// fallbacks and own tickets, the timing host's totals and lane labels, the lane filter's lanes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/export/effects/dry_on_error_effects_host.h"
#include "engine/export/effects/lane_filter_host.h"
#include "engine/export/effects/lane_snapshot.h"
#include "engine/export/effects/timed_effects_host.h"

namespace tessaro::audio_engine::exporter {
namespace {

// An inner host that fails the operations named in `failing` and counts every call it gets.
class ScriptedHost final : public synth::IEffectsHost {
 public:
  // Names are matched against the text each override passes to call, so only operations that go
  // through call can be made to fail; hasPlugin, multiEffectInstanceName and the three can/has
  // queries always answer.
  std::set<std::string> failing;
  // In call order, failed calls included, so an empty list proves that nothing recorded here was
  // reached.
  std::vector<std::string> calls;

  bool canInitializeProcessAudio() override { return true; }
  bool canResetProcessing() override { return true; }
  synth::LatencyInfo initializeProcessAudio(std::int32_t) override {
    call("initializeProcessAudio");
    return {128.0, 64.0, true};
  }
  void resetProcessing(std::int32_t) override { call("resetProcessing"); }
  std::vector<std::string> getMultiEffectInstances(std::int32_t lane) override {
    call("getMultiEffectInstances");
    return {"instance-" + std::to_string(lane)};
  }
  void setMultiEffectParameters(std::int32_t, const std::string&,
                                const std::vector<synth::MultiEffectParameter>&) override {
    call("setMultiEffectParameters");
  }
  void setParameters(std::int32_t, const std::vector<synth::ParameterChange>&) override { call("setParameters"); }
  void enablePluginProcessing(std::int32_t, const std::string&, bool) override { call("enablePluginProcessing"); }
  void processLoopcloudAudio(float*, float*, std::int32_t, const synth::Transport&) override {
    call("processLoopcloudAudio");
  }
  // Overwrites just the first left sample. The tests fill their buffers with 1.0, so 0.25 there
  // means the inner host ran and 1.0 means the audio stayed dry.
  std::optional<synth::LaneResult> processAudio(std::int32_t, float* left, float*, std::int32_t,
                                                const synth::Transport&,
                                                std::vector<synth::ParameterChange>&) override {
    call("processAudio");
    left[0] = 0.25f;
    return synth::LaneResult{1, 2, 3, 4};
  }
  bool hasPlugin(std::int32_t, const std::string&) override { return true; }
  std::optional<std::string> multiEffectInstanceName(std::int32_t, const std::string&) override { return "id"; }
  bool hasAsyncProcessing() override { return true; }
  // Tickets from this host are positive (7 here, 8 for a batch), which keeps them apart from the
  // negative ones the dry-on-error host makes itself.
  std::int32_t processAudioAsync(const synth::LaneJob&) override {
    call("processAudioAsync");
    return 7;
  }
  synth::LaneResult waitProcessAudio(std::int32_t) override {
    call("waitProcessAudio");
    return {1, 2, 3, 4};
  }
  std::int32_t processAudioBatchAsync(std::vector<synth::LaneJob>&) override {
    call("processAudioBatchAsync");
    return 8;
  }
  // Gives one result whatever the batch size, so a wait that yields five cannot have been answered
  // here.
  void waitProcessAudioBatch(std::int32_t, std::vector<synth::LaneResult>& results) override {
    call("waitProcessAudioBatch");
    results.assign(1, {1, 2, 3, 4});
  }
  std::int32_t initializeMasterLatency(std::int32_t) override {
    call("initializeMasterLatency");
    return 32;
  }

 private:
  // Records the name before throwing; the other order would hide failed calls from the tests that
  // compare the list.
  void call(const std::string& name) {
    calls.push_back(name);
    if (failing.count(name) != 0) throw std::runtime_error(name + " failed");
  }
};

// All jobs point both channels at the one buffer, which must outlive them and keep its size. Lanes
// are numbered from 0, so a count of 5 gives lanes 0 to 4.
std::vector<synth::LaneJob> jobs(std::size_t count, std::vector<float>& buffer) {
  std::vector<synth::LaneJob> out(count);
  for (std::size_t index = 0; index < count; ++index) {
    out[index].lane = static_cast<std::int32_t>(index);
    out[index].left = buffer.data();
    out[index].right = buffer.data();
    out[index].frames = static_cast<std::int32_t>(buffer.size());
  }
  return out;
}

// NaN in all four gains is the answer for a lane that was not processed. It needs isnan, since NaN
// compares unequal even to itself.
bool allNan(const synth::LaneResult& result) {
  return std::isnan(result.limiterReductionGain) && std::isnan(result.trackCompressorReductionGain) &&
         std::isnan(result.limiterOutputGain) && std::isnan(result.trackCompressorOutputGain);
}

TEST(DryOnErrorEffectsHostTest, FailedStartsHandOutOwnTicketsThatTheirWaitsAnswerAlone) {
  ScriptedHost inner;
  std::vector<std::string> errors;
  DryOnErrorEffectsHost host(inner, [&](const std::string& text) { errors.push_back(text); }, {});
  // waitProcessAudio is left out on purpose: were the wrapper's own ticket passed down, the inner
  // host would answer 1, 2, 3, 4 instead of NaN and the call would be recorded.
  inner.failing = {"processAudioAsync", "processAudioBatchAsync", "waitProcessAudioBatch", "initializeMasterLatency",
                   "initializeProcessAudio"};
  std::vector<float> buffer(16, 1.0f);
  const std::int32_t ticket = host.processAudioAsync(jobs(1, buffer)[0]);
  EXPECT_LT(ticket, 0);
  EXPECT_TRUE(allNan(host.waitProcessAudio(ticket)));
  EXPECT_EQ(std::count(inner.calls.begin(), inner.calls.end(), "waitProcessAudio"), 0);
  EXPECT_EQ(errors, (std::vector<std::string>{"processAudioAsync failed"}));

  // Kept in a variable because the batch call takes its jobs by non-const reference.
  std::vector<synth::LaneJob> five = jobs(5, buffer);
  const std::int32_t batch = host.processAudioBatchAsync(five);
  EXPECT_LT(batch, 0);
  // Single and batch tickets must differ, or one wait could be given the other's answer.
  EXPECT_NE(batch, ticket);
  std::vector<synth::LaneResult> results;
  host.waitProcessAudioBatch(batch, results);
  // The inner start failed, so the count of five can only come from what the wrapper kept for this
  // ticket.
  ASSERT_EQ(results.size(), 5u);
  EXPECT_TRUE(std::all_of(results.begin(), results.end(), allNan));
  // A ticket the wrapper never saw: the inner wait fails and the answer is empty.
  host.waitProcessAudioBatch(99, results);
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(host.initializeMasterLatency(0), 0);
  EXPECT_FALSE(host.initializeProcessAudio(0).valid);
  // One error for each failing inner call: the two starts, the wait for ticket 99 and the two
  // initializations. The waits on the wrapper's own tickets add none.
  EXPECT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors.back(), "initializeProcessAudio failed");
  // The render path's forms fall back alike: no instances, no name.
  inner.failing.insert("getMultiEffectInstances");
  synth::MultiEffectInstances instances;
  // Put in beforehand to show that the fallback clears the list rather than leaving old entries in
  // it.
  instances.push("stale");
  host.multiEffectInstancesInto(3, instances);
  EXPECT_TRUE(instances.empty());
  std::string name;
  // The inner name query does not go through call and so succeeds here, which checks that its "id"
  // reaches the caller's string.
  EXPECT_TRUE(host.multiEffectInstanceNameInto(3, "e", name));
  EXPECT_EQ(name, "id");
}

TEST(DryOnErrorEffectsHostTest, AFailingHookKeepsTheInnerHostFromBeingCalled) {
  ScriptedHost inner;
  std::vector<std::string> errors;
  DryOnErrorEffectsHost host(inner, [&](const std::string& text) { errors.push_back(text); },
                             [] { throw std::runtime_error("the hook failed"); });
  std::vector<float> buffer(16, 1.0f);
  std::vector<synth::ParameterChange> none;
  // The hook throws before the inner call, and the caller still gets a filled optional with NaN
  // gains, the same answer as for a failed inner call.
  const auto result = host.processAudio(0, buffer.data(), buffer.data(), 16, {}, none);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(allNan(*result));
  EXPECT_EQ(buffer[0], 1.0f);
  EXPECT_TRUE(inner.calls.empty());
  EXPECT_EQ(errors, (std::vector<std::string>{"the hook failed"}));
}

TEST(TimedEffectsHostTest, CallsAreTimedAndTheMasterIsNamedOnceKnown) {
  ScriptedHost inner;
  TimedEffectsHost host(inner);
  EXPECT_EQ(host.laneLabel(0), "lane:0");
  EXPECT_EQ(host.laneLabel(-3), "lane:-3");
  std::vector<float> buffer(16, 1.0f);
  std::vector<synth::ParameterChange> none;
  host.processAudio(2, buffer.data(), buffer.data(), 16, {}, none);
  host.initializeMasterLatency(0);
  // Lane 0 had the label "lane:0" until initializeMasterLatency named it as the master lane.
  EXPECT_EQ(host.laneLabel(0), "master");
  inner.failing = {"setParameters"};
  // The timing host lets the exception through; turning errors into dry audio is left to the
  // dry-on-error host.
  EXPECT_THROW(host.setParameters(1, {}), std::runtime_error);
  double sum = 0;
  for (const auto& [name, seconds] : host.operationSeconds()) sum += seconds;
  // The three are processAudio, initializeMasterLatency and setParameters, so a call that throws
  // is timed as well.
  EXPECT_EQ(host.operationSeconds().size(), 3u);
  EXPECT_DOUBLE_EQ(sum, host.totalSeconds());
  EXPECT_GT(host.totalSeconds(), 0.0);
  // Outside a recording with taps nothing is described.
  EXPECT_TRUE(laneSnapshots(jobs(2, buffer)).empty());
  EXPECT_EQ(laneReport(host, {}, "before", {}, {}), "[]");
  // Lane 2 was processed, but its instances were never asked for, so there is no list to return.
  EXPECT_EQ(host.multiEffectInstances(2), nullptr);
}

TEST(LaneFilterHostTest, OnlyListedLanesReachTheInnerHost) {
  ScriptedHost inner;
  SynthSession::LaneFilterHost host(inner);
  host.lanes = {2};
  std::vector<float> buffer(16, 1.0f);
  std::vector<synth::ParameterChange> none;
  // A skipped lane gives a filled optional with NaN gains, not an empty one, and its buffer is
  // left alone.
  const auto skipped = host.processAudio(1, buffer.data(), buffer.data(), 16, {}, none);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_TRUE(allNan(*skipped));
  EXPECT_EQ(buffer[0], 1.0f);
  host.processAudio(2, buffer.data(), buffer.data(), 16, {}, none);
  EXPECT_EQ(buffer[0], 0.25f);
  host.setParameters(1, {});
  host.resetProcessing(3);
  // Lane 5 is not listed, yet the instance query is passed on: the filter holds back processing
  // and changes, not this lookup.
  EXPECT_EQ(host.getMultiEffectInstances(5), (std::vector<std::string>{"instance-5"}));
  // Lane 2 is listed, and still the initialization stays in the filter, which answers with an
  // invalid latency.
  EXPECT_FALSE(host.initializeProcessAudio(2).valid);
  // The inner host says true. The filter says false, so callers that ask first use the blocking
  // processAudio, where the lanes are filtered.
  EXPECT_FALSE(host.hasAsyncProcessing());
  // The exact list also shows that setParameters on lane 1 and resetProcessing on lane 3 were
  // dropped.
  EXPECT_EQ(inner.calls, (std::vector<std::string>{"processAudio", "getMultiEffectInstances"}));
}

}  // namespace
}  // namespace tessaro::audio_engine::exporter
