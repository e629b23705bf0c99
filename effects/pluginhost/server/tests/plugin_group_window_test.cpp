// Editors of a lane's plug-ins inside the host, on a virtual display: showing, toggling, the request
// that hides every editor and the restore that reopens exactly those.
#include <gtest/gtest.h>

#include "effects/lanes/tests/plugin_test_support.h"
#include "effects/pluginhost/server/plugin_group.h"

namespace {

// Fixture that loads test bundles into a real PluginGroup and opens their editors. The tests
// change visibility through the group, run the message loop where a window has to appear, then
// compare the editor window with the stored visibility. Closing is checked straight after the
// call, without running messages.
class PluginGroupWindowTest : public ::testing::Test {
 protected:
  juce::Uuid load(const juce::String& bundle) {
    const LoadPluginResult result = group.loadPlugin(describeTestVst3(bundle), std::nullopt);
    EXPECT_TRUE(result.succeeded()) << result.errorMessage;
    // A failed load is recorded and yields the null id, which setPluginGuiVisibility takes as the
    // whole group rather than one plug-in.
    return result.pluginId.value_or(juce::Uuid::null());
  }

  // The id must belong to a loaded plug-in, because the lookup result is dereferenced unchecked.
  PluginVisibility visibilityOf(const juce::Uuid& id) { return group.findPlugin(id)->getVisibility(); }

  // Declared before the group, which receives its address, so that it is destroyed after it.
  LaneGate gate;
  PluginGroup group{"2", &gate};
};

TEST_F(PluginGroupWindowTest, HideAllClosesOnlyOpenEditorsAndRestoreReopensThem) {
  const juce::Uuid shown = load("TsoGain");
  const juce::Uuid closed = load("TsoSpare");
  ASSERT_TRUE(group.setPluginGuiVisibility(shown, PluginVisibility::Visible).succeeded());
  dispatchMessages(50);
  ASSERT_NE(group.findPlugin(shown)->getEditorWindow(), nullptr);

  // The null id hides all editors even though Visible is passed. HiddenByHideAll marks those that
  // were open, and the restore reopens just these.
  const PluginResult hidden = group.setPluginGuiVisibility(juce::Uuid::null(), PluginVisibility::Visible);
  EXPECT_TRUE(hidden.succeeded());
  EXPECT_EQ(hidden.pluginId, juce::Uuid::null());
  EXPECT_EQ(group.findPlugin(shown)->getEditorWindow(), nullptr);
  EXPECT_EQ(visibilityOf(shown), PluginVisibility::HiddenByHideAll);
  EXPECT_EQ(visibilityOf(closed), PluginVisibility::Hidden);

  group.restorePluginGuiVisibility();
  dispatchMessages(50);
  EXPECT_NE(group.findPlugin(shown)->getEditorWindow(), nullptr);
  EXPECT_EQ(visibilityOf(shown), PluginVisibility::Visible);
  EXPECT_EQ(group.findPlugin(closed)->getEditorWindow(), nullptr);
  EXPECT_EQ(visibilityOf(closed), PluginVisibility::Hidden);
}

TEST_F(PluginGroupWindowTest, ToggleAlternatesAndReportsTheNewVisibility) {
  const juce::Uuid id = load("TsoGain");
  const PluginVisibilityResult opened = group.togglePluginGuiVisibility(id);
  ASSERT_TRUE(opened.succeeded()) << opened.errorMessage;
  EXPECT_EQ(opened.visibility, PluginVisibility::Visible);
  EXPECT_EQ(group.getPluginGuiVisibility(id).visibility, PluginVisibility::Visible);
  dispatchMessages(50);
  const PluginVisibilityResult closed = group.togglePluginGuiVisibility(id);
  EXPECT_EQ(closed.visibility, PluginVisibility::Hidden);
  EXPECT_EQ(group.findPlugin(id)->getEditorWindow(), nullptr);
  const PluginVisibilityResult reported = group.getPluginGuiVisibility(id);
  EXPECT_TRUE(reported.succeeded());
  EXPECT_EQ(reported.visibility, PluginVisibility::Hidden);
  EXPECT_EQ(reported.pluginId, id);
}

}  // namespace
