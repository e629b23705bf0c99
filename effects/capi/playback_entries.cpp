// The playback entries of the C table: an audio output that pulls planar stereo blocks at 44100 Hz
// from the caller, with its status reports and device lists.
#include "effects/capi/full_c_abi.h"
#include "effects/capi/playback_entries.h"

using tessaro::LogLevel;

// The handle that callers hold: their callbacks with the contexts handed back to them, and the
// device that does the work. The device's callbacks capture the address of this struct, so it must
// stay in place and outlive the device.
struct TsoIeFullPlayback {
  TsoIeFullPlaybackPullCallback pull = nullptr;
  void* pullContext = nullptr;
  TsoIeFullPlaybackStatusCallback status = nullptr;
  void* statusContext = nullptr;
  std::unique_ptr<Playback> device;

  // Without a status callback reports are dropped. The text pointer belongs to the string passed
  // in, so the receiver must copy what it wants to keep before it returns.
  void report(std::int32_t code, const juce::String& text) const {
    if (status != nullptr) status(statusContext, code, text.toRawUTF8());
  }
};

namespace tessaro::capi {
namespace {

// The object stays with the unique_ptr until it is complete, then the var takes it over as a
// counted reference.
juce::var deviceVar(const AudioDevice& device) {
  auto object = std::make_unique<juce::DynamicObject>();
  object->setProperty("isDefault", device.isDefault);
  object->setProperty("deviceType", device.deviceType);
  object->setProperty("deviceName", device.deviceName);
  return juce::var(object.release());
}

// An empty list stays an array and is written as [], unlike a missing single device, which becomes
// null.
juce::var devicesVar(const std::vector<AudioDevice>& devices) {
  juce::Array<juce::var> list;
  for (const AudioDevice& device : devices) list.add(deviceVar(device));
  return list;
}

juce::var optionalVar(const std::optional<AudioDevice>& device) { return device ? deviceVar(*device) : juce::var(); }

// Several device types may each have a default. With a configured device, only a default of the
// same type counts, and none is returned if that type has no default. Without one, the first
// default of any type is taken.
std::optional<AudioDevice> firstDefault(const std::vector<AudioDevice>& devices,
                                        const std::optional<AudioDevice>& configured) {
  for (const AudioDevice& device : devices)
    if (device.isDefault && (!configured || configured->deviceType == device.deviceType)) return device;
  return std::nullopt;
}

}  // namespace

// Returns a handle that the caller must give to destroyPlayback, or null on failure. The message
// manager is looked up without creating one, so the thread check cannot turn the calling thread
// into the message thread by accident.
TsoIeFullPlayback* createPlayback(TsoIeFullPlaybackPullCallback pull, void* pullContext,
                                  TsoIeFullPlaybackStatusCallback status, void* statusContext) {
  return guarded("createPlayback", [&]() -> TsoIeFullPlayback* {
    const juce::MessageManager* messages = juce::MessageManager::getInstanceWithoutCreating();
    if (pull == nullptr || messages == nullptr || !messages->isThisTheMessageThread()) {
      TSO_LOG(LogLevel::Error, "createPlayback needs a pull callback and the message thread");
      return nullptr;
    }
    auto playback = std::make_unique<TsoIeFullPlayback>();
    playback->pull = pull;
    playback->pullContext = pullContext;
    playback->status = status;
    playback->statusContext = statusContext;
    playback->device = std::make_unique<Playback>();
    TsoIeFullPlayback* handle = playback.get();
    Playback& device = *handle->device;
    // The started callback carries a text. Empty means a clean start, code 0; any other text is
    // reported as code 2, the same as a device error. Code 1 means stopped and 3 a changed device
    // list.
    device.onAudioDeviceStarted = [handle](const juce::String& text) { handle->report(text.isEmpty() ? 0 : 2, text); };
    device.onAudioDeviceStopped = [handle] { handle->report(1, {}); };
    device.onAudioDeviceError = [handle](const juce::String& text) { handle->report(2, text); };
    device.getDeviceList().onDevicesChanged = [handle] { handle->report(3, {}); };
    device.setPullSource({pull, pullContext});
    // The list is filled last, when the callbacks and the pull source are in place. If the update
    // reports a change at once, the caller's status callback runs before it has received the
    // handle.
    device.getDeviceList().updateAudioDeviceList();
    return playback.release();
  });
}

void destroyPlayback(TsoIeFullPlayback* playback) {
  if (playback == nullptr) return;
  // No report of this handle after it has gone.
  playback->status = nullptr;
  // The device goes before the struct, since its callbacks still point at the handle while it
  // shuts down.
  playback->device.reset();
  delete playback;
}

// Input and output share one device type. A null name reads as an empty text, and a text that is
// not valid UTF-8 ends in 0 without starting the device.
std::int32_t startPlayback(TsoIeFullPlayback* playback, const char* deviceType, const char* inputName,
                           const char* outputName) {
  return guarded("startPlayback", [&]() -> std::int32_t {
    const AudioDevice input{textIn(deviceType), textIn(inputName), false};
    const AudioDevice output{textIn(deviceType), textIn(outputName), false};
    return playback->device->start(input, output) ? 1 : 0;
  });
}

void stopPlayback(TsoIeFullPlayback* playback) {
  guarded("stopPlayback", [&] { playback->device->stop(); });
}

// Answers as one line of JSON through the callback. Kinds 0 and 1 list the inputs and outputs, 2
// and 3 give the current ones, 4 and 5 the default that fits the current one's type. Another kind
// returns 0 without a callback.
std::int32_t getPlaybackDevices(TsoIeFullPlayback* playback, std::int32_t kind, TsoIeFullTextCallback callback,
                                void* context) {
  return guarded("getPlaybackDevices", [&]() -> std::int32_t {
    Playback& device = *playback->device;
    AudioDeviceList& list = device.getDeviceList();
    juce::var answer;
    switch (kind) {
      case 0: answer = devicesVar(list.getInputDevices()); break;
      case 1: answer = devicesVar(list.getOutputDevices()); break;
      case 2: answer = optionalVar(device.getCurrentInputDevice()); break;
      case 3: answer = optionalVar(device.getCurrentOutputDevice()); break;
      case 4: answer = optionalVar(firstDefault(list.getInputDevices(), device.getCurrentInputDevice())); break;
      case 5: answer = optionalVar(firstDefault(list.getOutputDevices(), device.getCurrentOutputDevice())); break;
      default: return 0;
    }
    const juce::String text = answer.isVoid() ? juce::String("null") : juce::JSON::toString(answer, true);
    // The text lives only until this call ends, so the callback must copy it.
    if (callback != nullptr) callback(context, text.toRawUTF8());
    return 1;
  });
}

void getPlaybackStatus(TsoIeFullPlayback* playback, TsoIeFullPlaybackStatus* status) {
  guarded("getPlaybackStatus", [&] {
    if (status == nullptr) return;
    const Playback& device = *playback->device;
    status->state = device.getState();
    status->bufferSize = device.getBufferSize();
    status->sampleRate = device.getSampleRate();
    status->outputLatency = device.getOutputLatencyInSeconds();
    status->underruns = std::uint32_t(device.getMissedBufferCount());
  });
}

}  // namespace tessaro::capi

// The first two fields fill bytes 0 to 7, which puts the sample rate at 8.
static_assert(sizeof(TsoIeFullPlaybackStatus) == 32 && offsetof(TsoIeFullPlaybackStatus, sampleRate) == 8 &&
                  offsetof(TsoIeFullPlaybackStatus, underruns) == 24,
              "the playback status record is 32 bytes");
