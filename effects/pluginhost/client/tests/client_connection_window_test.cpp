// A lane's plug-in editor in the real host program on a virtual display: shown and hidden through the
// lane connection, reopened by the restore after the host was killed, and closed without ending the
// host (closing a hosted editor makes an X error, which the host logs and goes on). A host whose
// shown editor lost its window answers that the two disagree, until the next show.
#include <signal.h>

#include <gtest/gtest.h>

#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/pluginhost/client/client_connection.h"
#include "effects/pluginhost/client/tests/host_program.h"

namespace {

// The host built with the editor fault: its first shown editor's slot is loaded again in place.
juce::File reloadUnderEditorHostProgram() {
  return juce::File(juce::String(std::getenv("TSO_TEST_DIR"))).getChildFile("Tessaro Plugin Host Reload Under Editor");
}

TEST(ClientConnectionWindow, EditorsOpenInTheHostAndComeBackAfterARestart) {
  tessaro::PluginHost::Config config;
  config.hostPath = hostProgram().getFullPathName();
  config.idleExitMs = 0;
  config.maxLanes = 1;
  auto host = std::make_shared<tessaro::PluginHost>(config);
  std::atomic<int> recoveries{0};
  host->setEventCallback([&](const tessaro::PluginHostEvent& event) {
    if (event.type == tessaro::PluginHostEvent::Recovered) ++recoveries;
  });
  juce::String error;
  ASSERT_TRUE(host->start(error)) << error;
  ClientConnection lane(host, "1");
  const LoadPluginResult loaded = lane.loadPlugin(describeTestVst3("TsoGain"), juce::Uuid());
  ASSERT_TRUE(loaded.succeeded()) << loaded.errorMessage;
  const juce::Uuid id = *loaded.pluginId;

  ASSERT_TRUE(lane.setPluginGuiVisibility(id, PluginVisibility::Visible).succeeded());
  EXPECT_EQ(lane.getPluginGuiVisibility(id).visibility, PluginVisibility::Visible);
  EXPECT_TRUE(lane.activity().editorShown);

  // The restore opens it again in the new host.
  const std::int32_t firstPid = host->getPid();
  ASSERT_EQ(::kill(firstPid, SIGKILL), 0);
  ASSERT_TRUE(waitUntil([&] { return recoveries.load() == 1; }));
  EXPECT_NE(host->getPid(), firstPid);
  const PluginVisibilityResult reopened = lane.getPluginGuiVisibility(id);
  EXPECT_TRUE(reopened.succeeded()) << reopened.errorMessage;
  EXPECT_EQ(reopened.visibility, PluginVisibility::Visible);

  // Closing it leaves the host running.
  const std::int32_t secondPid = host->getPid();
  const PluginVisibilityResult closed = lane.togglePluginGuiVisibility(id);
  EXPECT_TRUE(closed.succeeded()) << closed.errorMessage;
  EXPECT_EQ(closed.visibility, PluginVisibility::Hidden);
  juce::MessageManager::getInstance()->runDispatchLoopUntil(500);
  EXPECT_TRUE(host->isRunning());
  EXPECT_EQ(host->getPid(), secondPid);
  EXPECT_EQ(lane.getPluginGuiVisibility(id).visibility, PluginVisibility::Hidden);
  EXPECT_FALSE(lane.activity().editorShown);
}

TEST(ClientConnectionWindow, AnEditorWithoutItsWindowIsOutOfSyncUntilItIsShownAgain) {
  const juce::File log = juce::File::createTempFile(".log");
  tessaro::PluginHost::Config config;
  config.hostPath = reloadUnderEditorHostProgram().getFullPathName();
  config.hostArguments = {"--logFile", log.getFullPathName()};
  config.idleExitMs = 0;
  config.maxLanes = 1;
  auto host = std::make_shared<tessaro::PluginHost>(config);
  juce::String error;
  ASSERT_TRUE(host->start(error)) << error;
  ClientConnection lane(host, "1");
  const juce::Uuid id("6a1e0000-0000-4000-8000-000000000001");
  ASSERT_EQ(lane.loadPlugin(describeTestVst3("TsoGain"), id).errorMessage, "");

  // The show itself succeeds; the window then goes with the slot's reload.
  ASSERT_EQ(lane.setPluginGuiVisibility(id, PluginVisibility::Visible).errorMessage, "");
  const juce::String outOfSync = "plugin visibility state is out of sync! (TsoGain-6a1e0000)";
  const PluginVisibilityResult asked = lane.getPluginGuiVisibility(id);
  EXPECT_EQ(asked.errorMessage, outOfSync);
  // A toggle cannot tell which way to go: it answers the same and opens nothing.
  EXPECT_EQ(lane.togglePluginGuiVisibility(id).errorMessage, outOfSync);
  const auto lines = [&](const juce::String& line) {
    juce::StringArray all;
    all.addLines(log.loadFileAsString());
    int count = 0;
    for (const juce::String& text : all) count += text.contains(line) ? 1 : 0;
    return count;
  };
  const juce::String errorLine = "PluginResult::error " + outOfSync + " (for lane 1)";
  const juce::String opened = "setGuiVisibility - plugin window created";
  EXPECT_TRUE(waitUntil([&] { return lines(errorLine) == 2; })) << lines(errorLine);
  EXPECT_EQ(lines(opened), 1);

  // A show opens a window again, and the two agree.
  ASSERT_EQ(lane.setPluginGuiVisibility(id, PluginVisibility::Visible).errorMessage, "");
  const PluginVisibilityResult shown = lane.getPluginGuiVisibility(id);
  EXPECT_EQ(shown.errorMessage, "");
  EXPECT_EQ(shown.visibility, PluginVisibility::Visible);
  EXPECT_EQ(lane.togglePluginGuiVisibility(id).visibility, PluginVisibility::Hidden);
  EXPECT_EQ(lane.getPluginGuiVisibility(id).visibility, PluginVisibility::Hidden);
  EXPECT_TRUE(waitUntil([&] { return lines(opened) == 2; })) << lines(opened);
  EXPECT_EQ(lines(errorLine), 2);
  log.deleteFile();
}

}  // namespace
