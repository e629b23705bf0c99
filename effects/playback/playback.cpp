/*
 * Opens an audio output and feeds it, either from a pull source or from audio that pushAudio put
 * into the resampler. Start, stop and error notices from the device are carried to the message
 * thread, where they set the state that gates both audio paths. Device changes refresh the device
 * list and may lead to a delayed restart, which is a stop, a wait in RestartPending and a new
 * start. processingLock guards the resampler and the pull source, while the state is also read
 * without it.
 */
#include "effects/playback/playback.h"

#include <algorithm>

#include "effects/foundation/logging/fxrack_check.h"
#include "effects/foundation/logging/logger.h"
#include "effects/foundation/realtime/audio_workgroup.h"

using tessaro::LogLevel;

namespace {

bool onMessageThread() { return juce::MessageManager::existsAndIsCurrentThread(); }

template <typename Values>
juce::String joined(const Values& values) {
  juce::StringArray texts;
  for (const auto value : values) texts.add(juce::String(value));
  return texts.joinIntoString(", ");
}

// At least eight binary digits with the highest channel first: channels 0 and 1 read as 00000011.
juce::String channelBits(const juce::BigInteger& channels) { return channels.toString(2, 8); }

}  // namespace

Playback::Playback()
    : deviceList(deviceManager),
      deviceChangeListener(std::make_unique<AudioDeviceChangeListener>(deviceManager)),
      clock{[] { return juce::Time::getCurrentTime(); },
            [](int milliseconds, std::function<void()> call) { juce::Timer::callAfterDelay(milliseconds, std::move(call)); }} {
  // Made now, so that device threads only ever copy it.
  masterReference.getSharedPointer(this);
  // An object made on another thread gets no change handler, so device changes neither refresh its
  // list nor restart playback.
  if (!onMessageThread()) {
    TSO_LOG(LogLevel::Error, "Cannot initialize Playback class");
    return;
  }
  deviceChangeListener->onChange = [this](AudioDeviceChangeListener::ChangeReason reason) {
    audioDevicesChanged(reason == AudioDeviceChangeListener::DefaultDeviceChanged);
  };
}

Playback::~Playback() {
  // The listener goes first, so no device change reaches this object while it shuts down.
  deviceChangeListener.reset();
  stop();
  masterReference.clear();
}

// The device type is taken from input alone; output.deviceType is not read. An empty type skips
// the check below. A false return means that the state is Failed and that the owner has been told
// through onAudioDeviceError.
bool Playback::start(const AudioDevice& input, const AudioDevice& output) {
  TSO_LOG(LogLevel::Info, "");
  std::lock_guard lock(processingLock);
  setState(PlaybackState::Starting);
  const juce::String type = input.deviceType;
  // The failure exits below share this path: the message goes to the log and the notification to
  // the owner, whose function runs while the lock is held.
  const auto fail = [this](const juce::String& message, const juce::String& notification) {
    TSO_LOG(LogLevel::Error, message);
    setState(PlaybackState::Failed);
    if (onAudioDeviceError) onAudioDeviceError(notification);
    return false;
  };

  if (type.isNotEmpty()) {
    const auto& types = deviceManager.getAvailableDeviceTypes();
    const bool exists = std::any_of(types.begin(), types.end(),
                                    [&](juce::AudioIODeviceType* candidate) { return candidate->getTypeName() == type; });
    if (!exists) {
      const juce::String message = "AudioDevice type \"" + type + "\" does not exist";
      return fail(message, message);
    }
  }

  const bool deviceOpen = deviceManager.getCurrentAudioDevice() != nullptr;
  // With a device open, the type is set only when another one is asked for; with none open it is
  // set in any case.
  if (!deviceOpen || (type.isNotEmpty() && type != deviceManager.getCurrentAudioDeviceType())) {
    TSO_LOG(LogLevel::Info, "Selecting device type; " + type);
    deviceManager.setCurrentAudioDeviceType(type, true);
  }

  juce::AudioIODeviceType* typeObject = deviceManager.getCurrentDeviceTypeObject();
  if (typeObject == nullptr) {
    // Only a warning: the start goes on, without a probed sample rate.
    TSO_LOG(LogLevel::Warn, "Failed set audio device type");
  } else if (auto* device = deviceManager.getCurrentAudioDevice()) {
    TSO_LOG(LogLevel::Info, "Available samplerates: " + joined(device->getAvailableSampleRates()));
    TSO_LOG(LogLevel::Info, "Available buffersizes: " + joined(device->getAvailableBufferSizes()));
  }

  std::optional<double> rate;
  if (typeObject == nullptr) {
    TSO_LOG(LogLevel::Info, "No device type selected, using default samplerate");
  } else {
    // Asked of a device that is made for the question and never opened.
    const std::unique_ptr<juce::AudioIODevice> probe(typeObject->createDevice(output.deviceName, input.deviceName));
    // A probe under another name would answer for another device, so its rate is not used.
    if (probe != nullptr && probe->getName() == output.deviceName) {
      TSO_LOG(LogLevel::Debug, probe->getName() + " current samplerate: " + juce::String(probe->getCurrentSampleRate(), 1));
      rate = probe->getCurrentSampleRate();
    } else {
      TSO_LOG(LogLevel::Debug, "No device selected, using default samplerate");
    }
  }

  TSO_LOG(LogLevel::Info, "Attempting to start audio playback: type='" + type + "', input='" + input.deviceName +
                              "', output='" + output.deviceName + "', sr='" +
                              (rate ? juce::String(int(*rate)) : juce::String("default")) + "'");

  const bool asio = type == "ASIO";
  // An ASIO device is opened with two inputs beside the two outputs, the other types with outputs
  // only.
  const int inputChannels = asio ? 2 : 0;
  // Built anew, so that no name, rate or channel of an earlier start remains.
  setup = juce::AudioDeviceManager::AudioDeviceSetup();
  setup.inputChannels.clear();
  setup.inputChannels.setRange(0, inputChannels, true);
  setup.outputChannels.clear();
  setup.outputChannels.setRange(0, 2, true);
  // JUCE reads the channel mask set above only when this flag is off.
  setup.useDefaultOutputChannels = false;
  // JUCE takes a rate of 0 as no preference, so without a probed rate the device chooses.
  if (rate) setup.sampleRate = *rate;

  const bool configured = input.deviceName.isNotEmpty() || output.deviceName.isNotEmpty();
  juce::String error;
  if (configured) {
    TSO_LOG(LogLevel::Debug, "Playback is configured with: type='" + type + "', input='" + input.deviceName +
                                 "', output='" + output.deviceName + "'");
    // One ASIO device serves both directions.
    setup.inputDeviceName = asio ? output.deviceName : input.deviceName;
    setup.outputDeviceName = output.deviceName;
    // The false argument keeps JUCE from falling back to a default device when the named one does
    // not open; the start fails instead.
    error = deviceManager.initialise(inputChannels, 2, nullptr, false, {}, &setup);
  } else {
    TSO_LOG(LogLevel::Debug, "Playback is configured to default ");
    error = deviceManager.initialise(inputChannels, 2, nullptr, false, type, &setup);
  }
  if (error.isNotEmpty()) return fail(error, error);

  // Read back because the device may have settled on other values than those asked for.
  setup = deviceManager.getAudioDeviceSetup();
  if (auto* device = deviceManager.getCurrentAudioDevice())
    TSO_LOG(LogLevel::Info, "Selected inputs=" + channelBits(device->getActiveInputChannels()) +
                                ", outputs=" + channelBits(device->getActiveOutputChannels()));

  // Checked before the callback is added, so a device without a usable rate or buffer size is not
  // given one.
  if (setup.sampleRate <= 0 || setup.bufferSize <= 0)
    return fail("Failed to initialize audio callback",
                     "Cannot start audio playback, the device reports a samplerate or buffersize of 0");

  TSO_LOG(LogLevel::Info, "Audio playback starting: type='" + deviceManager.getCurrentAudioDeviceType() + "' input='" +
                              setup.inputDeviceName + "' output='" + setup.outputDeviceName +
                              "' sr=" + juce::String(setup.sampleRate) + " bs=" + juce::String(setup.bufferSize));
  // The device manager runs audioDeviceAboutToStart from inside this call; the lock is recursive.
  deviceManager.addAudioCallback(this);

  // Empty names keep following the default devices; configured names stay as they were asked for.
  setup.inputDeviceName = configured ? input.deviceName : juce::String();
  // currentDevice and needsRestartAfterDeviceChange read these names later and take an empty one
  // as following the default, so the names that JUCE filled in must not stay here.
  setup.outputDeviceName = configured ? output.deviceName : juce::String();
  // True means that the device is open and the callback added. The state becomes Playing in the
  // step that audioDeviceAboutToStart passes on, which may still be queued when that notice came
  // on another thread.
  return true;
}

void Playback::stop() {
  TSO_LOG(LogLevel::Info, "");
  std::lock_guard lock(processingLock);
  // Set before the device closes, so that audioDeviceStopped does not find Playing and take this
  // for an interruption. Its step then moves the state on to Idle.
  setState(PlaybackState::Stopped);
  deviceManager.closeAudioDevice();
  // Removed only after closing, so that the stop notice still arrives here.
  deviceManager.removeAudioCallback(this);
  TSO_LOG(LogLevel::Info, "Audio playback stopped");
}

void Playback::setOnDataNeededCallback(std::function<void()> callback) {
  // Under the lock: the device thread calls the function while it holds it.
  std::lock_guard lock(processingLock);
  // The function can be set once; a later call is refused and the first function stays.
  if (resampler.onDataNeeded) {
    TSO_LOG(LogLevel::Error, "Callback already set!");
    return;
  }
  resampler.onDataNeeded = std::move(callback);
}

// Once the source has a callback, the device blocks come from it and pushed audio is no longer
// read.
void Playback::setPullSource(PlaybackPullSource source) {
  std::lock_guard lock(processingLock);
  pullSource = source;
}

bool Playback::pushAudio(const juce::AudioBuffer<float>& buffer) {
  // Tested before the lock, so a push outside Playing is turned down without waiting.
  if (state.load() != int(PlaybackState::Playing))
    return tessaro::fxrackCheck(false, "Sending audio to the playback device while paused!");
  // Unlike the device callback this waits for the lock, so a start or stop in progress can hold up
  // a push.
  std::lock_guard lock(processingLock);
  return resampler.pushAudio(buffer);
}

double Playback::getSampleRate() const {
  auto* device = deviceManager.getCurrentAudioDevice();
  return device == nullptr ? 0.0 : device->getCurrentSampleRate();
}

int Playback::getBufferSize() const {
  auto* device = deviceManager.getCurrentAudioDevice();
  return device == nullptr ? 0 : device->getCurrentBufferSizeSamples();
}

double Playback::getOutputLatencyInSeconds() const {
  auto* device = deviceManager.getCurrentAudioDevice();
  if (device == nullptr) return 0.0;
  const double rate = device->getCurrentSampleRate();
  // The negated comparison catches NaN as well as zero and negative rates.
  if (!(rate > 0.0)) return 0.0;
  // One buffer is added to the latency that the device reports: 256 samples and a buffer of 480 at
  // 48000 Hz give 736 / 48000, about 15.3 ms.
  return double(device->getOutputLatencyInSamples() + device->getCurrentBufferSizeSamples()) / rate;
}

std::optional<AudioDevice> Playback::currentDevice(const juce::String& configuredName, bool input) const {
  const juce::String type = deviceManager.getCurrentAudioDeviceType();
  if (type.isEmpty()) return std::nullopt;
  // isDefault says here that playback follows the default, not that a configured device happens to
  // be it. The name is then looked up in the cached list and stays empty if the type has no
  // default there.
  AudioDevice device{type, configuredName, configuredName.isEmpty()};
  if (device.isDefault) {
    const auto fallback = input ? deviceList.getDefaultInputDevice(type) : deviceList.getDefaultOutputDevice(type);
    device.deviceName = fallback ? fallback->deviceName : juce::String();
  }
  return device;
}

std::optional<AudioDevice> Playback::getCurrentInputDevice() const { return currentDevice(setup.inputDeviceName, true); }

std::optional<AudioDevice> Playback::getCurrentOutputDevice() const { return currentDevice(setup.outputDeviceName, false); }

void Playback::audioDeviceIOCallbackWithContext(const float* const*, int, float* const* outputChannelData,
                                                int numOutputChannels, int numSamples,
                                                const juce::AudioIODeviceCallbackContext&) {
  tessaro::Logger::markCurrentThreadRealtime();
  // Wraps the device's own memory without a copy. It is cleared first, so that each early return
  // below leaves silence.
  juce::AudioBuffer<float> buffer(outputChannelData, numOutputChannels, numSamples);
  buffer.clear();
  if (state.load() != int(PlaybackState::Playing)) return;
  // The device thread must not wait: start and stop hold this lock while they open or close the
  // device, and closing may itself wait for this callback to return. A busy lock costs one silent
  // block.
  std::unique_lock lock(processingLock, std::try_to_lock);
  if (!lock.owns_lock()) {
    if (tessaro::Logger::IsEnabled(LogLevel::Info) && lockBusyLimit.allow())
      tessaro::Logger::WriteRealtime(LogLevel::Info, "Playback::audioDeviceIOCallbackWithContext", "Waiting for processing lock");
    return;
  }
  if (pullSource.callback != nullptr) {
    resampler.pullAudio(buffer, pullSource);
  } else {
    // The block is read before more data is requested, so what the owner pushes in answer serves
    // later blocks.
    resampler.readAudio(buffer);
    resampler.requestDataIfNeeded();
  }
  // The last step touches only this block and its report counts, so others need not wait for it.
  lock.unlock();
  PlaybackResampler::removeInvalidAudioValues(buffer, invalidValueReports);
}

void Playback::audioDeviceAboutToStart(juce::AudioIODevice* device) {
  TSO_LOG(LogLevel::Info, "");
  TSO_LOG(LogLevel::Info, "Start audio playback on " + device->getName() + " with sr=" +
                              juce::String(device->getCurrentSampleRate(), 1) +
                              " and bs=" + juce::String(device->getCurrentBufferSizeSamples()));
  TSO_LOG(LogLevel::Info, "Selected inputs=" + channelBits(device->getActiveInputChannels()) +
                              ", outputs=" + channelBits(device->getActiveOutputChannels()));
  if (!onMessageThread()) TSO_LOG(LogLevel::Info, "function called on a background thread");
  tessaro::setAudioWorkgroup(tessaro::audioWorkgroupOfDevice());
  // The deferred step carries the two values, never the device.
  const double sampleRate = device->getCurrentSampleRate();
  const int bufferSize = device->getCurrentBufferSizeSamples();
  // When the notice comes on the message thread, this runs at once inside addAudioCallback, while
  // start holds the lock.
  invokeOnMessageThread([this, sampleRate, bufferSize] {
    {
      std::lock_guard lock(processingLock);
      // State and resampler change under one lock: a device block that already sees Playing cannot
      // get the lock until prepare is done.
      setState(PlaybackState::Playing);
      resampler.prepare(sampleRate, bufferSize);
    }
    TSO_LOG(LogLevel::Info, "Done starting audio playback");
    // Called after the inner lock is released, though start still holds its own when this runs
    // inside it.
    if (onAudioDeviceStarted) onAudioDeviceStarted({});
  });
}

void Playback::audioDeviceStopped() {
  TSO_LOG(LogLevel::Info, "");
  tessaro::setAudioWorkgroup(nullptr);
  if (!onMessageThread()) TSO_LOG(LogLevel::Info, "function called on a background thread");
  invokeOnMessageThread([this] {
    {
      std::lock_guard lock(processingLock);
      const int previous = state.load();
      // A pending restart has already closed the device, so a stop notice that finds one was posted
      // by the device before that (typically the very stop that the restart answers): the restart
      // goes on.
      if (previous != int(PlaybackState::RestartPending)) {
        PlaybackState next = PlaybackState::Idle;
        // Only a stop that finds Playing becomes Interrupted, the state from which a device change
        // restarts playback. Others, such as Stopped or Failed, become Idle and wait for a call to
        // start.
        if (previous == int(PlaybackState::Playing)) {
          TSO_LOG(LogLevel::Info, "Audio playback was automatically stopped");
          next = PlaybackState::Interrupted;
        }
        setState(next);
      }
    }
    TSO_LOG(LogLevel::Info, "Done stopping audio playback");
    if (onAudioDeviceStopped) onAudioDeviceStopped();
  });
}

void Playback::audioDeviceError(const juce::String& errorMessage) {
  TSO_LOG(LogLevel::Info, "");
  TSO_LOG(LogLevel::Error, "Audio device error: " + errorMessage);
  if (!onMessageThread()) TSO_LOG(LogLevel::Info, "function called on a background thread");
  // The message is captured by value, since the caller's string may be gone when a posted step
  // runs.
  invokeOnMessageThread([this, errorMessage] {
    {
      std::lock_guard lock(processingLock);
      // Failed is neither Playing nor Interrupted, so a later device change does not restart
      // playback.
      setState(PlaybackState::Failed);
    }
    if (onAudioDeviceError) onAudioDeviceError(errorMessage);
  });
}

void Playback::invokeOnMessageThread(std::function<void()> function) {
  if (!function) {
    TSO_LOG(LogLevel::Error, "Function is invalid");
    return;
  }
  // Run directly here, so the state has already changed when the device manager's call returns.
  if (onMessageThread()) {
    function();
    return;
  }
  // Without a message manager the message is dropped.
  juce::WeakReference<Playback> self(this);
  // The functions passed in capture a plain this. The weak reference, tested on the message
  // thread, keeps a queued one from running on a destroyed object.
  juce::MessageManager::callAsync([self, function = std::move(function)] {
    if (self.get() != nullptr) function();
  });
}

void Playback::audioDevicesChanged(bool defaultDeviceChanged) {
  TSO_LOG(LogLevel::Info, "");
  if (!onMessageThread()) {
    TSO_LOG(LogLevel::Error, "cannot be called from a background thread");
    return;
  }
  // Refreshed first, because the restart decision compares the playing device with these lists.
  deviceList.updateAudioDeviceList();
  if (needsRestartAfterDeviceChange(defaultDeviceChanged)) restartAudioDeviceIfNeeded();
}

bool Playback::needsRestartAfterDeviceChange(bool defaultDeviceChanged) const {
  const int current = state.load();
  if (current == int(PlaybackState::Interrupted)) {
    TSO_LOG(LogLevel::Info, "Playback was interrupted, restart needed");
    return true;
  }
  if (current != int(PlaybackState::Playing)) {
    TSO_LOG(LogLevel::Debug, "No restart needed with state: " + juce::String(current));
    return false;
  }
  juce::AudioIODevice* device = deviceManager.getCurrentAudioDevice();
  // Finds a device that went away while the state still says Playing, for instance because its
  // stop notice is still queued.
  if (device == nullptr || !device->isOpen() || !device->isPlaying()) {
    TSO_LOG(LogLevel::Info, "Audio device is no longer playing, restart needed");
    return true;
  }
  const juce::String configured = setup.outputDeviceName;
  if (configured.isEmpty()) {
    const auto defaultOutput = deviceList.getDefaultOutputDevice(deviceManager.getCurrentAudioDeviceType());
    // With no known default there is nothing to compare, so the reason decides: a default-device
    // notice restarts playback, a plain list change does not.
    if (!defaultOutput) {
      TSO_LOG(LogLevel::Info, "Cannot determine the default output, restart " +
                                  juce::String(defaultDeviceChanged ? "needed" : "not needed"));
      return defaultDeviceChanged;
    }
    // Compared by name, so even a plain list change restarts playback when the default has moved
    // from the playing device to another.
    if (defaultOutput->deviceName != device->getName()) {
      TSO_LOG(LogLevel::Info, "Default output is now '" + defaultOutput->deviceName + "' while playing on '" +
                                  device->getName() + "', restart needed");
      return true;
    }
  } else if (device->getName() != configured) {
    const auto outputs = deviceList.getOutputDevices();
    const bool available = std::any_of(outputs.begin(), outputs.end(),
                                       [&](const AudioDevice& candidate) { return candidate.deviceName == configured; });
    // Playback is on some other device than the configured one. It moves only once that one is
    // listed again, and otherwise stays where it is.
    if (available) {
      TSO_LOG(LogLevel::Info, "Configured output '" + configured + "' is available again, restart needed");
      return true;
    }
  }
  TSO_LOG(LogLevel::Info, "Audio device '" + device->getName() + "' is still playing, no restart needed");
  return false;
}

void Playback::restartAudioDeviceIfNeeded() {
  const int current = state.load();
  // RestartPending already has a restart on its way; Stopped, Idle and Failed need a call to
  // start.
  if (current != int(PlaybackState::Playing) && current != int(PlaybackState::Interrupted)) {
    TSO_LOG(LogLevel::Debug, "Ignore restart request with state: " + juce::String(current));
    return;
  }
  TSO_LOG(LogLevel::Info, "");
  if (!onMessageThread()) {
    TSO_LOG(LogLevel::Error, "cannot be called from a background thread");
    return;
  }
  const juce::Time now = clock.now();
  // A sliding window: restarts older than this are forgotten and the rest count towards the limit.
  // A refused restart is not recorded, so new ones are allowed again as the old ones age out.
  const juce::Time oldest = now - juce::RelativeTime::seconds(double(kRestartWindowSeconds));
  restartTimes.erase(std::remove_if(restartTimes.begin(), restartTimes.end(),
                                    [&](const juce::Time& time) { return time < oldest; }),
                     restartTimes.end());
  if (restartTimes.size() >= size_t(kMaxRestarts)) {
    const juce::String message = "Audio playback was restarted " + juce::String(kMaxRestarts) + " times within " +
                                 juce::String(kRestartWindowSeconds) + " seconds, not restarting again";
    TSO_LOG(LogLevel::Error, message);
    if (onAudioDeviceError) onAudioDeviceError(message);
    return;
  }
  // Recorded before the outcome is known, so failed attempts use up the limit too.
  restartTimes.push_back(now);
  TSO_LOG(LogLevel::Info, "Restarting audio playback...");

  juce::AudioIODeviceType* typeObject = deviceManager.getCurrentDeviceTypeObject();
  if (typeObject == nullptr) {
    TSO_LOG(LogLevel::Error, "No device type selected");
    return;
  }
  if (deviceManager.getCurrentAudioDevice() == nullptr)
    TSO_LOG(LogLevel::Error, "AudioDevice not found in " + typeObject->getTypeName() + ": '" + setup.outputDeviceName +
                                 "', '" + setup.inputDeviceName + "'");
  const juce::String type = typeObject->getTypeName();
  // Copied now, because start builds the setup anew. If both names are empty they are passed on
  // empty, and start opens whatever is the default by then.
  const juce::String inputName = setup.inputDeviceName;
  const juce::String outputName = setup.outputDeviceName;
  stop();
  // Set after stop, which writes Stopped and whose stop notice may write Idle; set any earlier, it
  // would be overwritten.
  setState(PlaybackState::RestartPending);

  juce::WeakReference<Playback> self(this);
  clock.callAfterDelay(kRestartDelayMs, [self, type, inputName, outputName] {
    Playback* playback = self.get();
    // A start or stop by the owner during the delay changes the state, and that cancels this
    // restart.
    if (playback == nullptr || playback->state.load() != int(PlaybackState::RestartPending)) return;
    if (!playback->start({type, inputName, false}, {type, outputName, false})) {
      TSO_LOG(LogLevel::Info, "Restart attempt failed, will retry on next device change event");
      // start has left the state at Failed, which device changes ignore; Interrupted lets the next
      // one try again, within the restart limit.
      playback->setState(PlaybackState::Interrupted);
    }
  });
}
