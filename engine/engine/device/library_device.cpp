/*
 * Turns the effects library's entry table into an audio device. open checks the table, creates the
 * playback handle and gives the library a pull callback and a status callback; later calls look up
 * their slot in the stored table and pass that handle. Reports come back through statusCallback,
 * which updates the running flag and the last error under the mutex and then calls the listener.
 * start relies on this path for the reason of a failure.
 */
#include "engine/engine/device/library_device.h"

#include <exception>

#include "engine/effects/fxrack_library.h"

namespace tessaro::audio_engine::engine {
namespace {

std::string refusal(const std::string& libraryPath, std::uint64_t length) {
  return "the fxrack library " + libraryPath + " has no audio device: its C ABI table is " + std::to_string(length) +
         " bytes, and the device needs the live-hosting table (M5e, " + std::to_string(effects::kFullTableLength) +
         " bytes)";
}

// Each length test stands before its slot test, so a slot is looked up only in a table long enough
// to hold it: at 500 bytes the second lookup is never reached.
bool offersDevice(const effects::LoadedTable& table) {
  return table.length >= 480 && effects::slotPresent(table, TSO_IE_FULL_CREATE_PLAYBACK) && table.length >= 520 &&
         effects::slotPresent(table, TSO_IE_FULL_GET_PLAYBACK_STATUS);
}

// The context is the string in devicesText, which already holds its default; a null or empty
// answer returns early and so keeps it.
void keepText(void* context, const char* text) noexcept {
  if (text == nullptr || *text == '\0') return;
  try {
    *static_cast<std::string*>(context) = text;
  } catch (...) {
    // An answer that cannot be copied leaves the default text.
  }
}

}  // namespace

std::unique_ptr<LibraryDevice> LibraryDevice::open(const std::string& libraryPath, TsoIeFullPlaybackPullCallback pull,
                                                   void* pullContext, std::string& error) {
  const effects::AbiProbe probe = effects::probeAbiSize(libraryPath, error);
  if (!probe.loaded) return nullptr;
  // Judged on the probe alone, so a library with a short table is refused before loadFxrackLibrary
  // is called.
  if (probe.size < effects::kFullTableLength) {
    error = refusal(libraryPath, probe.size);
    return nullptr;
  }
  const effects::LoadedTable table = effects::loadFxrackLibrary(libraryPath, error);
  if (!table.ok) return nullptr;
  if (!offersDevice(table)) {
    error = refusal(libraryPath, table.length);
    return nullptr;
  }
  // The object must exist before the handle, because its address becomes the context of
  // statusCallback. Returning the unique_ptr moves the pointer, not the object, so that address
  // stays valid.
  std::unique_ptr<LibraryDevice> device(new LibraryDevice(table));
  const auto create = effects::slotFunction<TsoIeFullCreatePlaybackFn>(table, TSO_IE_FULL_CREATE_PLAYBACK);
  device->handle_ = create(pull, pullContext, &LibraryDevice::statusCallback, device.get());
  if (device->handle_ == nullptr) {
    error = "the fxrack library could not create its audio device";
    return nullptr;
  }
  return device;
}

// The handle goes while the mutex, the error text and the listener still exist, so a report made
// during destroy finds them intact.
LibraryDevice::~LibraryDevice() {
  if (handle_ == nullptr) return;
  if (auto destroy = effects::slotFunction<TsoIeFullDestroyPlaybackFn>(table_, TSO_IE_FULL_DESTROY_PLAYBACK)) {
    destroy(handle_);
  }
}

bool LibraryDevice::start(const std::string& outputDeviceName, const std::string& deviceType, std::string& error) {
  {
    // Cleared first, so a reason read after a failure is not left from an earlier start. The lock
    // ends before the library call, since a report on this same thread would otherwise deadlock in
    // statusCallback.
    std::lock_guard lock(mutex_);
    lastError_.clear();
  }
  const auto startPlayback = effects::slotFunction<TsoIeFullStartPlaybackFn>(table_, TSO_IE_FULL_START_PLAYBACK);
  if (startPlayback != nullptr && startPlayback(handle_, deviceType.c_str(), "", outputDeviceName.c_str()) != 0) {
    return true;
  }
  const std::string reason = lastError();
  error = "the audio device did not open";
  if (!reason.empty()) error += ": " + reason;
  return false;
}

void LibraryDevice::stop() {
  if (auto stopPlayback = effects::slotFunction<TsoIeFullStopPlaybackFn>(table_, TSO_IE_FULL_STOP_PLAYBACK)) {
    stopPlayback(handle_);
  }
  running_.store(0);
}

LibraryDeviceStatus LibraryDevice::status() const {
  // Zeroed, so a table without the status slot yields a status of zeros.
  TsoIeFullPlaybackStatus record{};
  if (auto read = effects::slotFunction<TsoIeFullGetPlaybackStatusFn>(table_, TSO_IE_FULL_GET_PLAYBACK_STATUS)) {
    read(handle_, &record);
  }
  return LibraryDeviceStatus{record.state, record.bufferSize, record.sampleRate, record.outputLatency,
                             record.underruns};
}

std::string LibraryDevice::devicesText(std::int32_t kind, const char* none) const {
  std::string text = none;
  if (auto devices = effects::slotFunction<TsoIeFullGetPlaybackDevicesFn>(table_, TSO_IE_FULL_GET_PLAYBACK_DEVICES)) {
    devices(handle_, kind, &keepText, &text);
  }
  return text;
}

std::string LibraryDevice::outputDevices() const { return devicesText(1, "[]"); }

std::string LibraryDevice::currentOutputDevice() const { return devicesText(3, "null"); }

void LibraryDevice::pumpEvents() { effects::pumpEvents(table_); }

std::string LibraryDevice::lastError() const {
  std::lock_guard lock(mutex_);
  return lastError_;
}

void LibraryDevice::setStatusListener(StatusListener listener) {
  std::lock_guard lock(mutex_);
  statusListener_ = std::move(listener);
}

// The library calls this from its own threads: nothing may escape into it.
void LibraryDevice::statusCallback(void* context, std::int32_t kind, const char* text) noexcept {
  try {
    auto* device = static_cast<LibraryDevice*>(context);
    const std::string message = text != nullptr ? text : "";
    StatusListener listener;
    {
      std::lock_guard lock(device->mutex_);
      if (kind == 0) device->running_.store(1);
      if (kind == 1) device->running_.store(0);
      if (kind == 2) {
        device->running_.store(0);
        device->lastError_ = message;
      }
      // Copied under the lock but called after it, so a listener may itself call lastError or
      // setStatusListener, which take the same mutex.
      listener = device->statusListener_;
    }
    if (listener) listener(kind, message);
  } catch (...) {
    // A listener that throws loses its report; the library goes on.
  }
}

}  // namespace tessaro::audio_engine::engine
