// Editor windows on a virtual display: plain document windows stand in for plug-in editors.
#include <array>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "effects/playback/plugin_editor_windows.h"

namespace {

// The base class puts the window on the desktop by default, which is what lets frontmost find it
// in the desktop's list.
class EditorWindow : public juce::DocumentWindow {
 public:
  explicit EditorWindow(const juce::String& name)
      : juce::DocumentWindow(name, juce::Colours::darkgrey, juce::DocumentWindow::closeButton) {
    setUsingNativeTitleBar(false);
    setSize(200, 120);
  }
};

class PluginEditorWindowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // PluginEditorWindows keeps its state in static form, shared by all tests in the process, so
    // the closed function and the hidden flag are reset before each one.
    PluginEditorWindows::setWindowClosedCallback({});
    PluginEditorWindows::setHidden(false);
    for (int i = 0; i < 3; ++i) {
      windows[size_t(i)] = std::make_unique<EditorWindow>("editor " + juce::String(i));
      // The order of adding matters: window 2 comes last and is the one expected on top after
      // showing or raising.
      PluginEditorWindows::add(windows[size_t(i)].get());
    }
  }

  void TearDown() override {
    // Cleared before the removals, because remove runs this function and a test's function refers
    // to locals that no longer exist here.
    PluginEditorWindows::setWindowClosedCallback({});
    // The windows are registered as raw pointers, so they are removed before they are destroyed.
    // Removing one that the test already took out does no harm.
    for (auto& window : windows)
      if (window != nullptr) PluginEditorWindows::remove(window.get());
    for (auto& window : windows) window.reset();
    PluginEditorWindows::setHidden(false);
  }

  // Runs the message loop for 50 ms, so that work posted from other threads gets done.
  static void dispatch() { juce::MessageManager::getInstance()->runDispatchLoopUntil(50); }

  // The frontmost of our windows as the desktop orders them (the last one is on top).
  juce::Component* frontmost() const {
    auto& desktop = juce::Desktop::getInstance();
    // The search goes from the top down and skips components that are not ours. Visibility is not
    // checked, so a hidden window can be returned.
    for (int i = desktop.getNumComponents(); --i >= 0;)
      for (const auto& window : windows)
        if (desktop.getComponent(i) == window.get()) return window.get();
    return nullptr;
  }

  std::array<std::unique_ptr<EditorWindow>, 3> windows;
};

TEST_F(PluginEditorWindowsTest, HidingAndShowingAppliesToEveryWindowAndLeavesTheLastOnTop) {
  // One window is shown and two are not, so hiding and showing are tested from both starting
  // points.
  windows[0]->setVisible(true);
  PluginEditorWindows::setHidden(true);
  EXPECT_TRUE(PluginEditorWindows::isHidden());
  EXPECT_EQ(PluginEditorWindows::countVisible(), 0);
  for (const auto& window : windows) EXPECT_FALSE(window->isVisible());

  // Windows that were never shown come up too.
  PluginEditorWindows::setHidden(false);
  EXPECT_EQ(PluginEditorWindows::countVisible(), 3);
  EXPECT_EQ(frontmost(), windows[2].get());
}

TEST_F(PluginEditorWindowsTest, BringingToFrontRaisesOnlyVisibleWindowsAndNothingWhileHidden) {
  // The flag is already false, but the windows were added after SetUp set it. Setting it again is
  // what shows them.
  PluginEditorWindows::setHidden(false);
  windows[1]->setVisible(false);
  // Puts window 0 on top first, so that raising them all has to change the order for window 2 to
  // end up there.
  windows[0]->toFront(false);
  ASSERT_EQ(frontmost(), windows[0].get());
  PluginEditorWindows::bringAllToFront();
  EXPECT_EQ(frontmost(), windows[2].get());
  EXPECT_FALSE(windows[1]->isVisible());
  EXPECT_EQ(PluginEditorWindows::countVisible(), 2);

  PluginEditorWindows::setHidden(true);
  PluginEditorWindows::bringAllToFront();
  EXPECT_EQ(PluginEditorWindows::countVisible(), 0);
}

TEST_F(PluginEditorWindowsTest, RemovalRunsTheClosedFunctionEvenForAnUnknownWindow) {
  int closed = 0;
  PluginEditorWindows::setWindowClosedCallback([&] { ++closed; });
  PluginEditorWindows::remove(windows[1].get());
  EXPECT_EQ(closed, 1);
  // This window was never added, yet removing it still runs the closed function.
  EditorWindow stranger("stranger");
  PluginEditorWindows::remove(&stranger);
  EXPECT_EQ(closed, 2);
  // Shows the windows still registered. Window 1 was removed before it was ever shown, so it stays
  // invisible and two are counted.
  PluginEditorWindows::applyHidden();
  EXPECT_FALSE(windows[1]->isVisible());
  EXPECT_EQ(PluginEditorWindows::countVisible(), 2);

  // The function may clear itself while it runs.
  PluginEditorWindows::setWindowClosedCallback([&] {
    ++closed;
    PluginEditorWindows::setWindowClosedCallback({});
  });
  // The first removal raises closed from 2 to 3 and clears the function, so the second one leaves
  // it at 3.
  PluginEditorWindows::remove(windows[0].get());
  PluginEditorWindows::remove(windows[2].get());
  EXPECT_EQ(closed, 3);
}

TEST_F(PluginEditorWindowsTest, AWindowAddedTwiceCountsTwiceAndGoesWithOneRemoval) {
  PluginEditorWindows::add(windows[0].get());
  PluginEditorWindows::applyHidden();
  EXPECT_EQ(PluginEditorWindows::countVisible(), 4);
  PluginEditorWindows::remove(windows[0].get());
  // The list held windows 0, 1, 2 and 0 again. One removal drops both entries of window 0, which
  // leaves two.
  EXPECT_EQ(PluginEditorWindows::countVisible(), 2);
  windows[0]->setVisible(false);
  PluginEditorWindows::applyHidden();
  EXPECT_FALSE(windows[0]->isVisible());
}

TEST_F(PluginEditorWindowsTest, HidingFromAWorkerThreadTakesEffectWhenTheMessageThreadDispatches) {
  PluginEditorWindows::applyHidden();
  ASSERT_EQ(PluginEditorWindows::countVisible(), 3);
  // From another thread the flag changes at once, but the windows keep their visibility until the
  // message thread runs the posted work.
  std::thread worker([] { PluginEditorWindows::setHidden(true); });
  worker.join();
  EXPECT_TRUE(PluginEditorWindows::isHidden());
  EXPECT_EQ(PluginEditorWindows::countVisible(), 3);
  dispatch();
  EXPECT_EQ(PluginEditorWindows::countVisible(), 0);

  // A window that opens while editors are hidden stays hidden until they are shown again.
  EditorWindow late("late");
  PluginEditorWindows::add(&late);
  PluginEditorWindows::applyHidden();
  EXPECT_FALSE(late.isVisible());
  std::thread shower([] { PluginEditorWindows::setHidden(false); });
  shower.join();
  dispatch();
  EXPECT_TRUE(late.isVisible());
  EXPECT_EQ(PluginEditorWindows::countVisible(), 4);
  // The window is a local that ends with this test, so it has to leave the list before TearDown
  // uses the list again.
  PluginEditorWindows::remove(&late);
}

}  // namespace
