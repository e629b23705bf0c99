#pragma once
// The process-wide registry of plug-in editor windows: every editor window registers itself while it
// exists, one flag says whether editors are hidden, and one function runs whenever a window goes.
// Windows are registered as components, which is all the registry touches of them; the registry never
// owns or deletes one.
#include <atomic>
#include <functional>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

class PluginEditorWindows {
 public:
  PluginEditorWindows() = delete;

  // Message thread. A window added twice is listed (and counted) twice.
  static void add(juce::Component* window);
  // Message thread. Removes every listing of the window, then runs the window-closed function,
  // also for a window that was never added.
  static void remove(juce::Component* window);
  // Message thread: hides every window, or shows them all in order of registration, the last on top.
  static void applyHidden();
  // Message thread: raises the visible windows in order of registration, unless editors are hidden.
  static void bringAllToFront();
  // Any thread: stores the flag, and applies it at once on the message thread or through a posted
  // message from any other thread.
  static void setHidden(bool hidden);
  static bool isHidden();
  // Message thread.
  static int countVisible();
  // Message thread; an empty function clears it.
  static void setWindowClosedCallback(std::function<void()> callback);

 private:
  static std::vector<juce::Component*>& windows();
  static std::function<void()>& windowClosedCallback();

  static std::atomic<bool> hidden;
};
