#pragma once
// The interface of every analysis module, which the worker session makes by name (module_factory.h)
// and runs on its lanes. The base keeps what the session reads of every instance: the device of
// its last load, the loaded flag and the cancel request. Its defaults fit a module without a model:
// load only records the device, analyze and analyzeFile return "{}".
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "analysis/worker/compute_device.h"

namespace tessaro::inference::audio {
class AudioBuffer;
}

namespace tessaro::inference::worker {

// The FFT implementation handed to prepare: 0 Accelerate, 1 MKL (the only one this program runs),
// 2 PocketFFT.
inline constexpr std::int32_t kFftBackendMkl = 1;

// A whole percent, 0 to 100. May be called from any thread.
using ProgressFunction = std::function<void(int)>;

class IModule {
 public:
  virtual ~IModule() = default;

  virtual std::string name() const = 0;
  // Called after every load: builds the signal-processing state for the FFT backend; false when the
  // instance cannot be used.
  virtual bool prepare(std::int32_t /*fftBackend*/) { return true; }
  // Loads the model for the device; throws on failure.
  virtual void load(const std::string& /*modelsDir*/, ComputeDevice device) {
    device_ = device;
    loaded_ = true;
  }
  virtual void unload() { loaded_ = false; }
  virtual bool isLoaded() const { return loaded_; }
  // Whether the module analyses decoded audio; false for a module that reads the file itself.
  virtual bool needsAudio() const { return true; }
  // The result as JSON text; throws on failure.
  virtual std::string analyze(const audio::AudioBuffer& /*audio*/, ProgressFunction /*progress*/) { return "{}"; }
  virtual std::string analyzeFile(const std::string& /*path*/, ProgressFunction /*progress*/) { return "{}"; }
  // Asks a running analysis to stop early; returns the previous request. Any thread.
  virtual bool cancel() { return cancelRequested_.exchange(true); }

  ComputeDevice loadedDevice() const noexcept { return device_; }

 protected:
  // A module clears the request when an analysis starts.
  void clearCancel() noexcept { cancelRequested_.store(false); }
  bool cancelRequested() const noexcept { return cancelRequested_.load(); }

  ComputeDevice device_ = ComputeDevice::OnnxCpu;
  bool loaded_ = false;

 private:
  std::atomic<bool> cancelRequested_{false};
};

}  // namespace tessaro::inference::worker
