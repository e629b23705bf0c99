#include "effects/playback/plugin_editor_windows.h"

#include <algorithm>

std::atomic<bool> PluginEditorWindows::hidden{false};

std::vector<juce::Component*>& PluginEditorWindows::windows() {
  static std::vector<juce::Component*> registered;
  return registered;
}

std::function<void()>& PluginEditorWindows::windowClosedCallback() {
  static std::function<void()> callback;
  return callback;
}

void PluginEditorWindows::add(juce::Component* window) { windows().push_back(window); }

void PluginEditorWindows::remove(juce::Component* window) {
  auto& registered = windows();
  registered.erase(std::remove(registered.begin(), registered.end(), window), registered.end());
  // A copy, so that the function may replace or clear itself, or change the registry.
  const std::function<void()> callback = windowClosedCallback();
  if (callback) callback();
}

void PluginEditorWindows::applyHidden() {
  const bool hide = hidden.load();
  // By index over the live list: a window's reaction to being shown may change the registry.
  auto& registered = windows();
  for (std::size_t i = 0; i < registered.size(); ++i) {
    juce::Component* window = registered[i];
    window->setVisible(!hide);
    if (!hide) window->toFront(false);
  }
}

void PluginEditorWindows::bringAllToFront() {
  if (hidden.load()) return;
  auto& registered = windows();
  for (std::size_t i = 0; i < registered.size(); ++i)
    if (registered[i]->isVisible()) registered[i]->toFront(false);
}

void PluginEditorWindows::setHidden(bool hide) {
  hidden.store(hide);
  if (juce::MessageManager::existsAndIsCurrentThread()) {
    applyHidden();
    return;
  }
  // Without a message manager the message is dropped; the next apply on the message thread catches up.
  juce::MessageManager::callAsync([] { applyHidden(); });
}

bool PluginEditorWindows::isHidden() { return hidden.load(); }

int PluginEditorWindows::countVisible() {
  const auto& registered = windows();
  return int(std::count_if(registered.begin(), registered.end(), [](juce::Component* window) { return window->isVisible(); }));
}

void PluginEditorWindows::setWindowClosedCallback(std::function<void()> callback) {
  windowClosedCallback() = std::move(callback);
}
