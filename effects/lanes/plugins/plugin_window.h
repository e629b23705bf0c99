#pragma once
// The window of a hosted plug-in's editor: it owns the editor, stays above the application's windows,
// follows the editor's size, reports its close button and, once a drag has paused for 250 ms, its
// new position, and is listed in the process-wide registry of editor windows while it exists.
// Message thread only.
#include <functional>
#include <optional>

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

// The display scale factor for VST3 editors: always 1 here.
double getDisplayScaleFactor();

class PluginWindow : public juce::DocumentWindow, private juce::ComponentListener, private juce::Timer {
 public:
  static constexpr int kMoveReportDelayMs = 250;

  // Takes the editor as its content. The window's screen position is written into `position` when
  // the window goes. With scaleForDisplay (VST3 editors) the editor gets the display scale factor.
  PluginWindow(juce::AudioProcessorEditor* editor, std::optional<juce::Point<int>>& position, bool scaleForDisplay);
  ~PluginWindow() override;

  void ensureAlwaysOnTop();
  void moved() override;
  void closeButtonPressed() override;

  juce::AudioProcessorEditor* getEditor() const noexcept { return editor; }
  bool isFollowingEditorSize() const noexcept { return followingEditor; }

  std::function<void()> onClose;
  std::function<void(juce::Point<int>)> onMoved;

 private:
  void componentMovedOrResized(juce::Component& component, bool wasMoved, bool wasResized) override;
  void timerCallback() override;

  juce::AudioProcessorEditor* editor;
  std::optional<juce::Point<int>>& position;
  bool resizing = false;
  bool followingEditor = false;
};
