// The plug-in group of a lane without a plug-in host: it hosts nothing and says so.
#include <gtest/gtest.h>

#include "effects/lanes/plugins/no_plugin_host_group.h"
#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// Each refusal is checked from both sides: the message in the returned result and the line in the
// log, where the lane name given to the constructor ends up as "(for lane 3)".
TEST(NoPluginHostGroup, RefusesLoadsAndAnswersEveryPlugInAsNotFound) {
  LogCapture log;
  NoPluginHostGroup group("3");
  juce::PluginDescription description;
  description.name = "Anything";
  // An id is offered with the load, yet the result carries none, and the description comes back
  // empty instead of echoing "Anything".
  const LoadPluginResult load = group.loadPlugin(description, juce::Uuid());
  EXPECT_EQ(load.errorMessage, "The plugin host is not running");
  EXPECT_FALSE(load.pluginId.has_value());
  EXPECT_EQ(load.description.name, "");
  EXPECT_FALSE(load.parameterLayout.has_value());
  // Counted before the asynchronous load below, so the 1 stands for the synchronous load alone.
  EXPECT_EQ(log.count("[PluginResult::error] PluginResult::error The plugin host is not running (for lane 3)"), 1);
  EXPECT_EQ(group.getLatency(), 0);

  bool called = false;
  // The refusal is the return value itself and the callback stays uncalled, so a caller has to
  // look at the returned optional and not just wait for the callback.
  const auto async = group.loadPluginAsync(description, std::nullopt, [&](LoadPluginResult) { called = true; });
  ASSERT_TRUE(async.has_value());
  EXPECT_EQ(async->errorMessage, "The plugin host is not running");
  EXPECT_FALSE(called);

  // A default-constructed juce::Uuid is random, not null. That matters here because the null id
  // has a meaning of its own further down.
  const juce::Uuid id;
  const juce::String notFound = "No plugin found for plugin id " + id.toDashedString();
  EXPECT_EQ(group.removePlugin(id).errorMessage, notFound);
  EXPECT_EQ(group.setPluginGuiVisibility(id, PluginVisibility::Visible).errorMessage, notFound);
  EXPECT_EQ(group.getPluginGuiVisibility(id).errorMessage, notFound);
  EXPECT_EQ(group.getPluginGuiVisibility(id).visibility, PluginVisibility::Hidden);
  EXPECT_EQ(group.togglePluginGuiVisibility(id).errorMessage, notFound);
  EXPECT_EQ(group.enablePluginProcessing(id, true).errorMessage, notFound);
  EXPECT_EQ(group.setPluginState(id, juce::MemoryBlock("x", 1)).errorMessage, notFound);
  const GetPluginStateResult state = group.getPluginState(id);
  EXPECT_EQ(state.errorMessage, notFound);
  EXPECT_EQ(state.state.getSize(), 0u);
  EXPECT_EQ(log.count(notFound + " (for lane 3)"), 8);  // the visibility was asked twice

  // Hiding every editor of the lane (the null id) is no error.
  const PluginResult hideAll = group.setPluginGuiVisibility(juce::Uuid::null(), PluginVisibility::HiddenByHideAll);
  EXPECT_TRUE(hideAll.succeeded());
  EXPECT_EQ(hideAll.pluginId, juce::Uuid::null());

  // These queries have no error message to fill, so they answer with neutral values: an empty
  // container, an empty text, 0 or a null pointer.
  EXPECT_TRUE(group.getProcessingPerformancePerPlugin().empty());
  EXPECT_EQ(group.getParameterValueAsText(id, "gain"), "");
  EXPECT_EQ(group.getParameterValue(id, "gain"), 0.0f);
  EXPECT_EQ(group.getPluginParameterLayout(id), nullptr);
}

TEST(NoPluginHostGroup, ProcessingPassesTheBlockAndLeavesThePlayheadAlone) {
  NoPluginHostGroup group("1");
  AudioPlayheadDelay playheads;
  AudioPlayhead position;
  position.position.setTimeInSamples(4096);
  playheads.push(position);
  playheads.accumulateLatency(100);
  group.setOfflineRender(true);
  group.resetProcessing();
  auto block = constantBlock(0.25f);
  group.process(block, playheads);
  // The last frame of the second channel stands for the whole block: 2048 frames end at index
  // 2047.
  EXPECT_EQ(block.getSample(1, 2047), 0.25f);
  // The 100 samples and the single playhead put in above must survive process(), since a group
  // that hosts nothing adds no delay.
  EXPECT_EQ(playheads.getLatency(), 100);
  EXPECT_EQ(playheads.getCount(), 1u);
}

}  // namespace
