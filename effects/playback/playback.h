#pragma once
// Plays the effects library's 44100 Hz stereo audio on one output device of one device type. The
// owner pushes blocks into the resampler's queue and is asked for more (push mode), or installs a
// function that the device thread asks for exactly the frames of each block (pull mode). Starts,
// stops and errors reach the owner through three functions, always on the message thread. When
// devices come and go it refreshes its device list and restarts its device if needed, at most five
// times a minute.
//
// Every operation runs on the message thread except the device callbacks, getState and
// getMissedBufferCount; none throws. The device callback only tries the processing lock and plays
// silence while another thread holds it.
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

#include "effects/foundation/logging/realtime_log_limit.h"
#include "effects/playback/audio_device.h"
#include "effects/playback/audio_device_change_listener.h"
#include "effects/playback/audio_device_list.h"
#include "effects/playback/checked_audio_device_manager.h"
#include "effects/playback/playback_pull_source.h"
#include "effects/playback/playback_resampler.h"
#include "effects/playback/playback_state.h"

class Playback : public juce::AudioIODeviceCallback {
 public:
  static constexpr int kMaxRestarts = 5;
  static constexpr int kRestartWindowSeconds = 60;
  static constexpr int kRestartDelayMs = 300;

  // The time and the delayed call of the restart policy.
  struct Clock {
    std::function<juce::Time()> now;
    std::function<void(int milliseconds, std::function<void()> call)> callAfterDelay;
  };

  // Constructed on the message thread to follow device changes.
  Playback();
  ~Playback() override;

  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // The device type is input.deviceType; empty names stand for the type's default devices.
  bool start(const AudioDevice& input, const AudioDevice& output);
  void stop();

  // Sets the data-needed function once; a second one is refused.
  void setOnDataNeededCallback(std::function<void()> callback);
  void setPullSource(PlaybackPullSource source);
  // True when queued; refused unless playing.
  bool pushAudio(const juce::AudioBuffer<float>& buffer);

  int getState() const { return state.load(); }
  double getSampleRate() const;
  int getBufferSize() const;
  double getOutputLatencyInSeconds() const;
  int getMissedBufferCount() const { return resampler.getMissedBufferCount(); }
  PlaybackResampler& getResampler() { return resampler; }
  AudioDeviceList& getDeviceList() { return deviceList; }
  juce::AudioDeviceManager& getDeviceManager() { return deviceManager; }
  AudioDeviceChangeListener& getDeviceChangeListener() { return *deviceChangeListener; }
  std::optional<AudioDevice> getCurrentInputDevice() const;
  std::optional<AudioDevice> getCurrentOutputDevice() const;

  // Device changes: refreshes the list, then restarts the device when it is no longer the right one.
  void audioDevicesChanged(bool defaultDeviceChanged);
  bool needsRestartAfterDeviceChange(bool defaultDeviceChanged) const;

  void audioDeviceIOCallbackWithContext(const float* const* inputChannelData, int numInputChannels,
                                        float* const* outputChannelData, int numOutputChannels, int numSamples,
                                        const juce::AudioIODeviceCallbackContext& context) override;
  void audioDeviceAboutToStart(juce::AudioIODevice* device) override;
  void audioDeviceStopped() override;
  void audioDeviceError(const juce::String& errorMessage) override;

  std::function<void(const juce::String&)> onAudioDeviceStarted;
  std::function<void()> onAudioDeviceStopped;
  std::function<void(const juce::String&)> onAudioDeviceError;

 protected:
  void restartAudioDeviceIfNeeded();

 private:
  friend struct PlaybackTestAccess;
  friend class juce::WeakReference<Playback>;

  void invokeOnMessageThread(std::function<void()> function);
  void setState(PlaybackState newState) { state.store(int(newState)); }
  std::optional<AudioDevice> currentDevice(const juce::String& configuredName, bool input) const;

  CheckedAudioDeviceManager deviceManager;
  AudioDeviceList deviceList;
  std::atomic<int> state{int(PlaybackState::Idle)};
  juce::AudioDeviceManager::AudioDeviceSetup setup;
  std::recursive_mutex processingLock;
  PlaybackResampler resampler;
  PlaybackPullSource pullSource;
  std::unique_ptr<AudioDeviceChangeListener> deviceChangeListener;
  std::vector<juce::Time> restartTimes;
  Clock clock;
  PlaybackResampler::InvalidValueReports invalidValueReports;
  tessaro::RealtimeLogLimit lockBusyLimit;
  juce::WeakReference<Playback>::Master masterReference;
};
