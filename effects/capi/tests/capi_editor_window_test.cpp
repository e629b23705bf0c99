// The editor entries of the C table with the test bundles in the real plug-in host program on a
// virtual display: what the entries report against the host's editor windows that the X server
// shows, through showing, toggling, hiding, restoring and the process-wide hide.
// GoogleTest comes before Xlib, whose None macro would rename GoogleTest's own None.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "effects/capi/tests/hosted_engine_test.h"

namespace {

using namespace capi_test;

// The viewable top-level windows of one process, as the X server has them.
class Windows {
 public:
  Windows() : display(XOpenDisplay(nullptr)) {}
  ~Windows() {
    if (display != nullptr) XCloseDisplay(display);
  }
  Windows(const Windows&) = delete;
  Windows& operator=(const Windows&) = delete;

  std::vector<Window> viewableOf(std::int32_t pid) {
    XSync(display, False);
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<Window> viewable;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0) return viewable;
    for (unsigned int i = 0; i < count; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display, children[i], &attributes) == 0 || attributes.map_state != IsViewable) continue;
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* value = nullptr;
      if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &value) == Success &&
          value != nullptr) {
        if (items == 1 && format == 32 && static_cast<std::int32_t>(*reinterpret_cast<unsigned long*>(value)) == pid) {
          viewable.push_back(children[i]);
        }
        XFree(value);
      }
    }
    if (children != nullptr) XFree(children);
    return viewable;
  }

  Display* display;
};

class HostedEditors : public HostedEngineTest {
 protected:
  void SetUp() override {
    ASSERT_NE(windows.display, nullptr);
    HostedEngineTest::SetUp();
  }

  std::int32_t set(int lane, const std::string& id, std::int32_t visibility) {
    return slot<TsoIeFullSetPluginGuiVisibilityFn>(TSO_IE_FULL_SET_PLUGIN_GUI_VISIBILITY)(engine, lane, id.c_str(),
                                                                                         visibility);
  }
  std::int32_t toggle(int lane, const std::string& id) {
    return slot<TsoIeFullTogglePluginGuiVisibilityFn>(TSO_IE_FULL_TOGGLE_PLUGIN_GUI_VISIBILITY)(engine, lane, id.c_str());
  }
  std::int32_t get(int lane, const std::string& id) {
    return slot<TsoIeFullGetPluginGuiVisibilityFn>(TSO_IE_FULL_GET_PLUGIN_GUI_VISIBILITY)(engine, lane, id.c_str());
  }
  void hideAll() { slot<TsoIeFullHideAllPluginGuisFn>(TSO_IE_FULL_HIDE_ALL_PLUGIN_GUIS)(engine); }
  void restore(int lane) { slot<TsoIeFullRestorePluginGuiVisibilityFn>(TSO_IE_FULL_RESTORE_PLUGIN_GUI_VISIBILITY)(engine, lane); }
  void setHidden(bool hidden) {
    slot<TsoIeFullSetPluginEditorsHiddenFn>(TSO_IE_FULL_SET_PLUGIN_EDITORS_HIDDEN)(engine, hidden ? 1 : 0);
  }

  // The host's editor windows on screen once they are as many as expected and none of those
  // that must have gone (the host shows and hides them on its own message thread), or what they
  // were when the wait ran out.
  std::vector<Window> shown(std::size_t expected, const std::vector<Window>& gone = {}) {
    const auto settled = [&](const std::vector<Window>& now) {
      if (now.size() != expected) return false;
      for (const Window window : gone) {
        if (std::find(now.begin(), now.end(), window) != now.end()) return false;
      }
      return true;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    std::vector<Window> now = windows.viewableOf(pid);
    while (!settled(now) && std::chrono::steady_clock::now() < until) {
      slot<TsoIeFullHandleEventsFn>(TSO_IE_FULL_HANDLE_EVENTS)();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      now = windows.viewableOf(pid);
    }
    return now;
  }

  Windows windows;
  std::int32_t pid = 0;
};

TEST_F(HostedEditors, TheEntriesShowToggleHideAndRestoreTheHostsEditorWindows) {
  const std::string first = load(1);
  const std::string second = load(2);
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  pid = status().pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(shown(0).empty());
  EXPECT_EQ(get(1, first), 0);

  ASSERT_EQ(set(1, first, 1), 1);
  EXPECT_EQ(get(1, first), 1);
  const std::vector<Window> firstEditor = shown(1);
  ASSERT_EQ(firstEditor.size(), 1u);

  // One lane's editors at a time: showing lane 2's puts lane 1's away until restored.
  ASSERT_EQ(set(2, second, 1), 1);
  EXPECT_EQ(get(1, first), 2);
  EXPECT_EQ(get(2, second), 1);
  const std::vector<Window> secondEditor = shown(1, firstEditor);
  ASSERT_EQ(secondEditor.size(), 1u);
  EXPECT_NE(secondEditor, firstEditor);
  restore(1);
  EXPECT_EQ(get(1, first), 1);
  EXPECT_EQ(get(2, second), 2);
  EXPECT_EQ(shown(1, secondEditor).size(), 1u);

  // A toggle shows an editor that was put away, and hides a shown one.
  EXPECT_EQ(toggle(2, second), 1);
  EXPECT_EQ(get(1, first), 2);
  EXPECT_EQ(get(2, second), 1);
  EXPECT_EQ(shown(1, firstEditor).size(), 1u);
  EXPECT_EQ(toggle(2, second), 0);
  EXPECT_EQ(get(2, second), 0);
  EXPECT_TRUE(shown(0).empty());

  // Hiding all puts every shown editor away; the restore of its lane brings it back.
  ASSERT_EQ(set(1, first, 1), 1);
  EXPECT_EQ(shown(1).size(), 1u);
  hideAll();
  EXPECT_EQ(get(1, first), 2);
  EXPECT_EQ(get(2, second), 0);
  EXPECT_TRUE(shown(0).empty());
  restore(1);
  EXPECT_EQ(get(1, first), 1);
  EXPECT_EQ(get(2, second), 0);
  const std::vector<Window> restored = shown(1);
  ASSERT_EQ(restored.size(), 1u);

  // The process-wide hide takes the windows off screen and keeps the visibilities.
  setHidden(true);
  EXPECT_TRUE(shown(0).empty());
  EXPECT_EQ(get(1, first), 1);
  setHidden(false);
  EXPECT_EQ(shown(1).size(), 1u);
  slot<TsoIeFullBringPluginEditorsToFrontFn>(TSO_IE_FULL_BRING_PLUGIN_EDITORS_TO_FRONT)(engine);
  EXPECT_EQ(shown(1).size(), 1u);

  // Refusals change nothing on screen.
  EXPECT_EQ(set(1, first, 3), 0);
  EXPECT_EQ(set(1, first, -1), 0);
  const std::string unknown = juce::Uuid().toDashedString().toStdString();
  EXPECT_EQ(get(1, unknown), -1);
  EXPECT_EQ(toggle(1, unknown), -1);
  EXPECT_EQ(set(1, unknown, 1), 0);
  EXPECT_EQ(get(1, first), 1);
  EXPECT_EQ(shown(1).size(), 1u);
}

}  // namespace
