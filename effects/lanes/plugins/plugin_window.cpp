/*
 * Wraps an editor in a desktop window and ties the window's size and lifetime to it. The
 * constructor chooses who sizes the window, JUCE's content handling or the listener callback, and
 * registers the window last. Moves restart a timer whose expiry reports the position. The
 * destructor undoes the registrations while the editor still exists, because the base class
 * deletes it afterwards.
 */
#include "effects/lanes/plugins/plugin_window.h"

#include "effects/foundation/logging/logger.h"
#include "effects/lanes/parameters/nearly_equal.h"
#include "effects/playback/plugin_editor_windows.h"

using tessaro::LogLevel;

double getDisplayScaleFactor() { return 1.0; }

PluginWindow::PluginWindow(juce::AudioProcessorEditor* editor_, std::optional<juce::Point<int>>& position_,
                           bool scaleForDisplay)
    : juce::DocumentWindow(editor_->getAudioProcessor()->getName(), juce::Colours::black,
                           juce::DocumentWindow::closeButton, true),
      editor(editor_),
      position(position_) {
  if (auto* topLevel = dynamic_cast<juce::TopLevelWindow*>(getTopLevelComponent())) {
    const auto bounds = topLevel->getBounds();
    topLevel->setUsingNativeTitleBar(true);
    // Puts back the bounds read before the title bar was switched, as the switch can change them.
    topLevel->setBounds(bounds);
  }
  const double scale = getDisplayScaleFactor();
  if (scaleForDisplay) {
    TSO_LOG(LogLevel::Info, "DPI scaling factor: " + juce::String(scale));
    editor->setScaleFactor(float(scale));
    setMouseClickGrabsKeyboardFocus(false);
    if (tessaro::nearlyEqual(scale, 1.0)) {
      setContentOwned(editor, true);
    } else {
      // JUCE does not fit the window to the content here, so the first size is set by hand and the
      // listener handles later ones.
      componentMovedOrResized(*editor, true, true);
      setContentOwned(editor, false);
      editor->addComponentListener(this);
      followingEditor = true;
    }
  } else {
    setMouseClickGrabsKeyboardFocus(false);
    setContentOwned(editor, true);
  }
  PluginEditorWindows::add(this);
}

PluginWindow::~PluginWindow() {
  PluginEditorWindows::remove(this);
  if (followingEditor) editor->removeComponentListener(this);
  // The processor must forget its active editor before the base class destroys that editor.
  if (auto* processor = editor->getAudioProcessor()) processor->editorBeingDeleted(editor);
  // Writes through the caller's reference, so that optional must outlive the window.
  position = getScreenPosition();
  onClose = nullptr;
  // Cleared before the timer stops, so that a late move cannot start it again.
  onMoved = nullptr;
  stopTimer();
}

void PluginWindow::ensureAlwaysOnTop() {
  if (!isOnDesktop()) {
    TSO_LOG(LogLevel::Error, "Cannot set plugin window always on top because it is not on the desktop");
    return;
  }
  setAlwaysOnTop(true);
  toFront(false);
}

void PluginWindow::closeButtonPressed() {
  // The callback may destroy this window: it runs from a copy, and nothing of the window is
  // touched afterwards.
  if (auto callback = onClose) callback();
}

void PluginWindow::moved() {
  juce::DocumentWindow::moved();
  // Each move restarts the countdown: moves at 0, 100 and 200 ms give one report, at 450 ms.
  if (onMoved) startTimer(kMoveReportDelayMs);
}

void PluginWindow::timerCallback() {
  // JUCE timers repeat until stopped, and one report per pause is wanted.
  stopTimer();
  if (onMoved) onMoved(getScreenPosition());
}

void PluginWindow::componentMovedOrResized(juce::Component& component, bool, bool wasResized) {
  // setSize below can resize the editor in turn and re-enter this callback; the flag ends that
  // loop.
  if (resizing) {
    TSO_LOG(LogLevel::Warn, "Ignore recursive resize");
    return;
  }
  if (!wasResized) return;
  const bool wasResizing = resizing;
  resizing = true;
  // These bounds include the editor's transform, so a scaled editor counts with the size it takes
  // up in the window.
  const auto bounds = component.getBoundsInParent();
  const auto border = getContentComponentBorder();
  const int width = border.getLeft() + border.getRight() + bounds.getWidth();
  const int height = border.getTop() + border.getBottom() + bounds.getHeight();
  TSO_LOG(LogLevel::Info, "Updating window size: (" + juce::String(width) + ", " + juce::String(height) + ")");
  setSize(width, height);
  resizing = wasResizing;
}
