/*
 * Plays the part of a sound card for the tests: the type hands out device names from its last scan
 * and creates devices, and a started device calls its callback from a thread of its own. Requests
 * for blocks, an error or a stop are left in fields under the mutex; wake rouses the device
 * thread, which acts on them in run and signals done after a block or its own stop. A device must
 * be opened before start has an effect, and stop joins the thread, so no block runs once it
 * returns.
 */
#include "effects/playback/tests/fake_audio_io_device_type.h"

#include <chrono>

FakeAudioIODeviceType::FakeAudioIODeviceType(const juce::String& typeName, juce::StringArray outputs, int defaultOutput,
                                             juce::StringArray inputs, int defaultInput)
    : juce::AudioIODeviceType(typeName),
      outputNames(std::move(outputs)),
      inputNames(std::move(inputs)),
      defaultOutputIndex(defaultOutput),
      defaultInputIndex(defaultInput) {}

FakeAudioIODeviceType::~FakeAudioIODeviceType() = default;

// Newly set names take effect here: the lookups and createDevice use the scanned copies, so a
// change stays unseen until a scan.
void FakeAudioIODeviceType::scanForDevices() {
  scannedOutputs = outputNames;
  scannedInputs = inputNames;
  scannedDefaultOutput = defaultOutputIndex;
  scannedDefaultInput = defaultInputIndex;
}

juce::StringArray FakeAudioIODeviceType::getDeviceNames(bool wantInputNames) const {
  return wantInputNames ? scannedInputs : scannedOutputs;
}

int FakeAudioIODeviceType::getDefaultDeviceIndex(bool forInput) const {
  return forInput ? scannedDefaultInput : scannedDefaultOutput;
}

int FakeAudioIODeviceType::getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const {
  return device == nullptr ? -1 : (asInput ? scannedInputs : scannedOutputs).indexOf(device->getName());
}

juce::AudioIODevice* FakeAudioIODeviceType::createDevice(const juce::String& outputDeviceName,
                                                         const juce::String& inputDeviceName) {
  const bool knownOutput = scannedOutputs.contains(outputDeviceName);
  const bool knownInput = scannedInputs.contains(inputDeviceName);
  if (!knownOutput && !knownInput) return nullptr;
  ++created;
  return new FakeAudioIODevice(*this, knownOutput ? outputDeviceName : inputDeviceName, inputDeviceName);
}

void FakeAudioIODeviceType::setDevices(juce::StringArray outputs, int defaultOutput, juce::StringArray inputs,
                                       int defaultInput) {
  outputNames = std::move(outputs);
  inputNames = std::move(inputs);
  defaultOutputIndex = defaultOutput;
  defaultInputIndex = defaultInput;
  // Scanned before the listeners are told, so that one that reads the names at once gets the new
  // ones.
  scanForDevices();
  callDeviceChangeListeners();
}

// The behaviour is copied, so a later change on the type does not reach this device, and its
// thread can read the copy without a lock.
FakeAudioIODevice::FakeAudioIODevice(FakeAudioIODeviceType& owner, const juce::String& name, const juce::String& input)
    : juce::AudioIODevice(name, owner.getTypeName()), type(owner), behaviour(owner.behaviour), inputName(input) {}

FakeAudioIODevice::~FakeAudioIODevice() {
  close();
  // Clears the type's pointer if it still names this device; one opened since then stays. The
  // exchange overwrites its first argument on failure, hence the local.
  FakeAudioIODevice* self = this;
  type.current.compare_exchange_strong(self, nullptr);
}

juce::StringArray FakeAudioIODevice::getInputChannelNames() {
  if (inputName.isEmpty()) return {};
  return {"In 1", "In 2"};
}

juce::String FakeAudioIODevice::open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels,
                                     double rate, int size) {
  close();
  if (behaviour.onOpen) behaviour.onOpen(*this);
  if (behaviour.openError.isNotEmpty()) return behaviour.openError;
  ++opens;
  // A rate that is not offered falls back to the first one: 44100 becomes 48000 with the default
  // rates.
  sampleRate = behaviour.sampleRates.contains(rate) ? rate : behaviour.sampleRates.getFirst();
  bufferSize = size;
  activeOutputs = outputChannels;
  activeOutputs.setRange(2, activeOutputs.getHighestBit() + 1, false);
  activeInputs = inputChannels;
  activeInputs.setRange(getInputChannelNames().size(), activeInputs.getHighestBit() + 1, false);
  opened = true;
  type.current.store(this);
  return {};
}

void FakeAudioIODevice::close() {
  stop();
  opened = false;
}

void FakeAudioIODevice::start(juce::AudioIODeviceCallback* newCallback) {
  if (!opened || newCallback == nullptr) return;
  stop();
  newCallback->audioDeviceAboutToStart(this);
  {
    std::lock_guard lock(mutex);
    callback = newCallback;
    quit = false;
    selfStop = false;
    pending = 0;
  }
  // Set before the thread exists: run clears it on a self-stop, and setting it afterwards could
  // undo that.
  playing.store(true);
  thread = std::thread([this] { run(); });
}

void FakeAudioIODevice::stop() {
  juce::AudioIODeviceCallback* stopped = nullptr;
  {
    std::lock_guard lock(mutex);
    quit = true;
  }
  wake.notify_all();
  // Joined without holding the mutex, which run needs in order to see quit and leave. This must
  // not happen on the device thread, as a thread cannot join itself.
  if (thread.joinable()) thread.join();
  {
    std::lock_guard lock(mutex);
    stopped = callback;
    callback = nullptr;
  }
  // Like a real device, the callback hears of the stop on the thread that stops the device, unless
  // the device already stopped by itself and told it then.
  if (playing.exchange(false) && stopped != nullptr) stopped->audioDeviceStopped();
  done.notify_all();
}

void FakeAudioIODevice::runBlocks(int count) {
  std::unique_lock lock(mutex);
  // With 5 blocks run and a count of 3 the wait ends at 8. If the device is not playing it ends at
  // once, and the next start discards the request.
  const int target = blocks.load() + count;
  pending += count;
  wake.notify_all();
  done.wait(lock, [&] { return blocks.load() >= target || !playing.load() || quit; });
}

void FakeAudioIODevice::reportError(const juce::String& message) {
  {
    std::lock_guard lock(mutex);
    pendingError = message;
  }
  wake.notify_all();
}

void FakeAudioIODevice::stopBySelf() {
  {
    std::lock_guard lock(mutex);
    selfStop = true;
  }
  wake.notify_all();
}

void FakeAudioIODevice::run() {
  std::vector<std::vector<float>> storage(2, std::vector<float>(size_t(std::max(bufferSize, 1))));
  float* outputs[2] = {storage[0].data(), storage[1].data()};
  const auto period = std::chrono::duration<double>(double(bufferSize) / std::max(sampleRate, 1.0));
  std::unique_lock lock(mutex);
  while (!quit) {
    // Free-running devices use the timeout as their pace, 512 frames at 48000 Hz being about 10.7
    // ms. The others wait for a request, and if the hour runs out the pending check below just
    // loops again.
    wake.wait_for(lock, behaviour.freeRunning ? std::chrono::duration_cast<std::chrono::nanoseconds>(period)
                                              : std::chrono::nanoseconds(std::chrono::hours(1)),
                  [&] { return quit || selfStop || pending > 0 || pendingError.isNotEmpty(); });
    if (quit) break;
    juce::AudioIODeviceCallback* target = callback;
    if (pendingError.isNotEmpty()) {
      const juce::String message = pendingError;
      pendingError.clear();
      // Callbacks run unlocked so that they may call methods that take the mutex, such as
      // reportError.
      lock.unlock();
      target->audioDeviceError(message);
      lock.lock();
      continue;
    }
    if (selfStop) {
      // With callback and playing cleared here, a later stop joins the thread but does not report
      // the stop a second time.
      callback = nullptr;
      playing.store(false);
      lock.unlock();
      target->audioDeviceStopped();
      done.notify_all();
      return;
    }
    if (pending == 0 && !behaviour.freeRunning) continue;
    if (pending > 0) --pending;
    lock.unlock();
    target->audioDeviceIOCallbackWithContext(nullptr, 0, outputs, 2, bufferSize, {});
    if (behaviour.onBlock) behaviour.onBlock(outputs, 2, bufferSize);
    // Counted under the mutex: a runBlocks between its check and its wait would miss the wake.
    lock.lock();
    blocks.fetch_add(1);
    done.notify_all();
  }
}
