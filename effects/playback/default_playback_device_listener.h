#pragma once
// The entry point for notices that the system's default input or output device changed. A platform
// source would call the notice function from any thread; the notice reaches onDefaultDeviceChanged
// on the message thread. No such source exists on this platform, so only tests raise it.
#include <functional>

#include <juce_events/juce_events.h>

class DefaultPlaybackDeviceListener {
 public:
  DefaultPlaybackDeviceListener();
  ~DefaultPlaybackDeviceListener();

  DefaultPlaybackDeviceListener(const DefaultPlaybackDeviceListener&) = delete;
  DefaultPlaybackDeviceListener& operator=(const DefaultPlaybackDeviceListener&) = delete;

  // The function a platform source calls, on any thread; it outlives the listener harmlessly.
  std::function<void()> noticeFunction();

  std::function<void()> onDefaultDeviceChanged;

 private:
  friend class juce::WeakReference<DefaultPlaybackDeviceListener>;
  juce::WeakReference<DefaultPlaybackDeviceListener>::Master masterReference;
};
