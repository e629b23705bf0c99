// A lane's plug-in editor in the real host program on a virtual display: shown and hidden through the
// lane connection, reopened by the restore after the host was killed, and closed without ending the
// host (closing a hosted editor makes an X error, which the host logs and goes on).
#include <signal.h>

#include <gtest/gtest.h>

#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/pluginhost/client/client_connection.h"
#include "effects/pluginhost/client/tests/host_program.h"

namespace {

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

}  // namespace
