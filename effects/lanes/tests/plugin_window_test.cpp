// The editor window of the TsoGain plug-in on a virtual display.
#include <vector>

#include <gtest/gtest.h>

#include "effects/lanes/plugins/plugin.h"
#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/playback/plugin_editor_windows.h"
#include "effects/playback/tests/log_capture.h"

namespace {

// Loads the test plug-in afresh for each test, records what its move and close callbacks report,
// and unloads it afterwards. The tests drive it through setGuiVisibility and then compare three
// views of the outcome: the plug-in's own visibility and window pointer, the count in
// PluginEditorWindows, and the captured log. The hidden flag and the closed callback of
// PluginEditorWindows are static and outlive a test, so SetUp or TearDown puts them back. Move
// reports arrive through the message loop, so a test that expects one has to dispatch messages
// first.
class PluginWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginEditorWindows::setHidden(false);
    const juce::PluginDescription description = describeTestVst3("TsoGain");
    // An empty description comes back when the scan finds nothing, so a missing bundle stops the
    // test here; after a fatal failure in SetUp googletest skips the test body but still runs
    // TearDown.
    ASSERT_EQ(description.name, "TsoGain");
    ASSERT_TRUE(plugin.loadPlugin(description, std::nullopt).succeeded());
    plugin.onEditorMoved = [this](const juce::Uuid& id, juce::Point<int> position) {
      EXPECT_EQ(id, plugin.getPluginId());
      moves.push_back(position);
    };
    plugin.onEditorClosed = [this](const juce::Uuid& id) {
      EXPECT_EQ(id, plugin.getPluginId());
      ++closes;
    };
  }
  void TearDown() override {
    // Cleared first: a test's function may refer to its own locals, gone once the window closes here.
    PluginEditorWindows::setWindowClosedCallback({});
    // Unloads while moves and closes still exist: both are declared after plugin and are destroyed
    // before it, and the callbacks write to them.
    plugin.unload();
    PluginEditorWindows::setHidden(false);
  }

  // A failed ASSERT leaves only this helper, not the calling test.
  void show() { ASSERT_TRUE(plugin.setGuiVisibility(PluginVisibility::Visible).succeeded()); }

  // Declared ahead of plugin, so it outlives it.
  LogCapture log;
  Plugin plugin{"5"};
  std::vector<juce::Point<int>> moves;
  int closes = 0;
};

TEST_F(PluginWindowTest, ShowsTheEditorOnTopInTheMiddleOfTheDisplay) {
  show();
  PluginWindow* window = plugin.getEditorWindow();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(plugin.getVisibility(), PluginVisibility::Visible);
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isOnDesktop());
  EXPECT_TRUE(window->isAlwaysOnTop());
  EXPECT_EQ(window->getName(), "TsoGain");
  EXPECT_EQ(window->getContentComponent(), window->getEditor());
  EXPECT_FALSE(window->isFollowingEditorSize());
  EXPECT_EQ(PluginEditorWindows::countVisible(), 1);
  const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
  ASSERT_NE(display, nullptr);
  // Halving integers can be off by one, hence the tolerance; comparing with half the width and
  // height presumes a user area that starts at the origin.
  EXPECT_NEAR(window->getBounds().getCentreX(), display->userArea.getWidth() / 2, 1);
  EXPECT_NEAR(window->getBounds().getCentreY(), display->userArea.getHeight() / 2, 1);
  EXPECT_EQ(log.count("DPI scaling factor: 1"), 1);
  EXPECT_EQ(log.count("setGuiVisibility - creating plugin window (" + plugin.logName() + ") (for lane 5)"), 1);
  EXPECT_EQ(log.count("setGuiVisibility - plugin window created (for lane 5)"), 1);

  // Showing again raises the same window.
  show();
  EXPECT_EQ(plugin.getEditorWindow(), window);
}

TEST_F(PluginWindowTest, ReportsAMoveOnce250MsAfterItStopsAndReopensThere) {
  show();
  PluginWindow* window = plugin.getEditorWindow();
  // A drag of about half a second, with pauses far shorter than 250 ms.
  for (int step = 0; step < 16; ++step) {
    window->setTopLeftPosition(100 + step * 10, 120);
    dispatchMessages(30);
  }
  // Sixteen steps of 30 ms make about 480 ms, longer than the 250 ms delay, so a delay counted
  // from the first move would already have reported here.
  EXPECT_TRUE(moves.empty());
  dispatchMessages(400);
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0], window->getScreenPosition());
  EXPECT_EQ(plugin.getEditorPosition(), moves[0]);

  ASSERT_TRUE(plugin.setGuiVisibility(PluginVisibility::Hidden).succeeded());
  EXPECT_EQ(plugin.getEditorWindow(), nullptr);
  EXPECT_EQ(plugin.getVisibility(), PluginVisibility::Hidden);
  show();
  // The first window is gone, so the position can only come from what the plug-in kept.
  EXPECT_EQ(plugin.getEditorWindow()->getScreenPosition(), moves[0]);
}

TEST_F(PluginWindowTest, TheCloseButtonClosesAndReportsAndAShowOpensANewWindow) {
  int registryCloses = 0;
  PluginEditorWindows::setWindowClosedCallback([&] { ++registryCloses; });
  show();
  // Nothing is dispatched before the checks: closing and both reports happen within this call.
  plugin.getEditorWindow()->closeButtonPressed();
  EXPECT_EQ(plugin.getEditorWindow(), nullptr);
  EXPECT_EQ(plugin.getVisibility(), PluginVisibility::Hidden);
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(registryCloses, 1);
  EXPECT_EQ(PluginEditorWindows::countVisible(), 0);
  show();
  EXPECT_NE(plugin.getEditorWindow(), nullptr);
  EXPECT_EQ(PluginEditorWindows::countVisible(), 1);
}

TEST_F(PluginWindowTest, HidingKeepsTheRequestedStateAndHidingNothingChangesNothing) {
  EXPECT_TRUE(plugin.setGuiVisibility(PluginVisibility::HiddenByHideAll).succeeded());
  // Without a window the request succeeds but is not recorded, so the state stays Hidden instead
  // of HiddenByHideAll.
  EXPECT_EQ(plugin.getVisibility(), PluginVisibility::Hidden);
  show();
  const PluginResult hidden = plugin.setGuiVisibility(PluginVisibility::HiddenByHideAll);
  EXPECT_EQ(hidden.pluginId, plugin.getPluginId());
  EXPECT_EQ(plugin.getVisibility(), PluginVisibility::HiddenByHideAll);
  EXPECT_TRUE(plugin.getEditorPosition().has_value());
  // One removal for two hide requests, as the first had no window to remove.
  EXPECT_EQ(log.count("setGuiVisibility - plugin window removed (for lane 5)"), 1);
}

TEST_F(PluginWindowTest, WhileEditorsAreHiddenANewWindowStaysInvisible) {
  PluginEditorWindows::setHidden(true);
  show();
  ASSERT_NE(plugin.getEditorWindow(), nullptr);
  EXPECT_FALSE(plugin.getEditorWindow()->isVisible());
  // The plug-in's state holds what was requested, not what is on screen; lifting the flag reveals
  // the existing window without another show.
  EXPECT_EQ(plugin.getVisibility(), PluginVisibility::Visible);
  PluginEditorWindows::setHidden(false);
  EXPECT_TRUE(plugin.getEditorWindow()->isVisible());
}

TEST_F(PluginWindowTest, UnloadingClosesTheWindowAndNothingLoadedShowsNothing) {
  show();
  plugin.unload();
  EXPECT_EQ(plugin.getEditorWindow(), nullptr);
  EXPECT_EQ(PluginEditorWindows::countVisible(), 0);
  const PluginResult result = plugin.setGuiVisibility(PluginVisibility::Visible);
  EXPECT_EQ(result.errorMessage, "No plugin is loaded");
  EXPECT_FALSE(result.pluginId.has_value());
  EXPECT_EQ(log.count("setGuiVisibility - trying to show a plugin window while no plugin is loaded (for lane 5)"), 1);
}

}  // namespace
