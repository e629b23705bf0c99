#pragma once
// The audio device that the effects library offers through its entry table: the library opens the
// device, runs its callback thread and pulls planar stereo from the owner through a C callback.
// Offered only by a library with the full (live-hosting) table. Made and pumped on the engine's
// message thread, which the library takes as its own; its status reports arrive there too.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "effects/capi/tso_ie_full_abi.h"
#include "engine/effects/loaded_table.h"
#include "engine/engine/device/library_device_status.h"

namespace tessaro::audio_engine::engine {

class LibraryDevice {
 public:
  // (kind, text): 0 started, 1 stopped, 2 an error with its reason, 3 the device list changed.
  using StatusListener = std::function<void(std::int32_t kind, const std::string& text)>;

  // The device, or none with the reason in error. `pull` must not throw: it runs on the library's
  // device thread.
  static std::unique_ptr<LibraryDevice> open(const std::string& libraryPath, TsoIeFullPlaybackPullCallback pull,
                                             void* pullContext, std::string& error);
  ~LibraryDevice();
  LibraryDevice(const LibraryDevice&) = delete;
  LibraryDevice& operator=(const LibraryDevice&) = delete;

  // Empty texts ask for the library's default device and type. The engine never opens an input.
  bool start(const std::string& outputDeviceName, const std::string& deviceType, std::string& error);
  void stop();
  LibraryDeviceStatus status() const;
  // JSON texts of the library: the output devices ("[]" without any) and the one in use ("null").
  std::string outputDevices() const;
  std::string currentOutputDevice() const;
  void pumpEvents();

  bool running() const { return running_.load() != 0; }
  std::string lastError() const;
  void setStatusListener(StatusListener listener);

 private:
  explicit LibraryDevice(effects::LoadedTable table) : table_(table) {}
  static void statusCallback(void* context, std::int32_t kind, const char* text) noexcept;
  std::string devicesText(std::int32_t kind, const char* none) const;

  effects::LoadedTable table_;
  TsoIeFullPlayback* handle_ = nullptr;
  std::atomic<std::uint8_t> running_{0};
  mutable std::mutex mutex_;
  std::string lastError_;
  StatusListener statusListener_;
};

}  // namespace tessaro::audio_engine::engine
