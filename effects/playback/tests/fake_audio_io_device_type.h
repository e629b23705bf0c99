#pragma once
// A device type that exists only in tests. Its devices run the callback on their own thread, a block
// at a time when the test asks (runBlocks) or freely at the device's rate, and can report an error,
// stop by themselves or open with a block size of 0; devices appear and disappear through setDevices.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <juce_audio_devices/juce_audio_devices.h>

class FakeAudioIODevice;

// What the devices of one fake type do; the test sets it before a device opens.
struct FakeDeviceBehaviour {
  // The device manager picks the lowest rate from 44100 Hz up when the request leaves it at 0.
  juce::Array<double> sampleRates{48000.0, 96000.0};
  int bufferSize = 512;                // the default and only block size; 0 makes a device that says 0
  int outputLatency = 0;
  juce::String openError;
  bool freeRunning = false;  // blocks paced at the device's rate instead of on request
  // Called on the thread that opens the device, inside the open.
  std::function<void(FakeAudioIODevice&)> onOpen;
  // Called on the device thread after each block with what the callback wrote.
  std::function<void(const float* const* outputs, int channels, int frames)> onBlock;
};

class FakeAudioIODeviceType : public juce::AudioIODeviceType {
 public:
  FakeAudioIODeviceType(const juce::String& typeName, juce::StringArray outputs, int defaultOutput = 0,
                        juce::StringArray inputs = {}, int defaultInput = -1);
  ~FakeAudioIODeviceType() override;

  void scanForDevices() override;
  juce::StringArray getDeviceNames(bool wantInputNames) const override;
  int getDefaultDeviceIndex(bool forInput) const override;
  int getIndexOfDevice(juce::AudioIODevice* device, bool asInput) const override;
  bool hasSeparateInputsAndOutputs() const override { return true; }
  juce::AudioIODevice* createDevice(const juce::String& outputDeviceName, const juce::String& inputDeviceName) override;

  // Message thread: the devices change; the type tells the device manager as a real one would.
  void setDevices(juce::StringArray outputs, int defaultOutput, juce::StringArray inputs = {}, int defaultInput = -1);

  // The device that was opened last and still exists, or null.
  FakeAudioIODevice* openDevice() const { return current.load(); }
  int devicesCreated() const { return created; }

  FakeDeviceBehaviour behaviour;

 private:
  friend class FakeAudioIODevice;

  juce::StringArray outputNames, inputNames, scannedOutputs, scannedInputs;
  int defaultOutputIndex, defaultInputIndex, scannedDefaultOutput = -1, scannedDefaultInput = -1;
  std::atomic<FakeAudioIODevice*> current{nullptr};
  int created = 0;
};

class FakeAudioIODevice : public juce::AudioIODevice {
 public:
  FakeAudioIODevice(FakeAudioIODeviceType& type, const juce::String& name, const juce::String& inputName);
  ~FakeAudioIODevice() override;

  juce::StringArray getOutputChannelNames() override { return {"Out 1", "Out 2"}; }
  juce::StringArray getInputChannelNames() override;
  juce::Array<double> getAvailableSampleRates() override { return behaviour.sampleRates; }
  juce::Array<int> getAvailableBufferSizes() override { return {behaviour.bufferSize}; }
  int getDefaultBufferSize() override { return behaviour.bufferSize; }
  juce::String open(const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                    int bufferSizeSamples) override;
  void close() override;
  bool isOpen() override { return opened; }
  void start(juce::AudioIODeviceCallback* callback) override;
  void stop() override;
  bool isPlaying() override { return playing.load(); }
  juce::String getLastError() override { return {}; }
  int getCurrentBufferSizeSamples() override { return bufferSize; }
  double getCurrentSampleRate() override { return sampleRate; }
  int getCurrentBitDepth() override { return 32; }
  juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
  juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
  int getOutputLatencyInSamples() override { return behaviour.outputLatency; }
  int getInputLatencyInSamples() override { return 0; }

  // Runs this many blocks on the device thread and waits until they ran (or the device stopped).
  void runBlocks(int blocks);
  // The device thread reports this error before its next block (or at once when it is idle).
  void reportError(const juce::String& message);
  // The device thread stops by itself, telling the callback, as a device that was unplugged does.
  void stopBySelf();
  int blocksRun() const { return blocks.load(); }
  int openCount() const { return opens; }
  const juce::String& requestedInputName() const { return inputName; }

 private:
  void run();

  FakeAudioIODeviceType& type;
  const FakeDeviceBehaviour behaviour;
  juce::String inputName;
  bool opened = false;
  int opens = 0;
  double sampleRate = 0.0;
  int bufferSize = 0;
  juce::BigInteger activeOutputs, activeInputs;

  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable done;
  juce::AudioIODeviceCallback* callback = nullptr;
  std::thread thread;
  bool quit = false;
  bool selfStop = false;
  int pending = 0;
  juce::String pendingError;
  std::atomic<bool> playing{false};
  std::atomic<int> blocks{0};
};
