#pragma once
// What the application's options object asks of one engine session, completed by the add-on with
// its callbacks. Moved into the session, never copied.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/host/render/video_export.h"
#include "engine/streaming/bridge/stream_bridge.h"

namespace tessaro::audio_engine::host {

struct StemsSettings {
  std::filesystem::path helper;
  std::filesystem::path models;
};

struct EffectsSettings {
  std::filesystem::path library;
  std::filesystem::path assets;
  std::function<void()> messagePump;
  std::filesystem::path logFile;
};

struct DeviceSettings {
  std::string output;  // UTF-8; empty: the system's default output
  bool null = false;
  double idleStopSeconds = 30.0;
};

inline constexpr std::int32_t kCallerThread = 1;
inline constexpr std::int32_t kRenderThread = 2;

struct SessionOptions {
  std::filesystem::path stemCache;
  std::optional<StemsSettings> stems;
  std::filesystem::path chunkMaps;
  std::uint64_t chunkMapsMaxBytes = 268435456;
  std::optional<EffectsSettings> effects;
  std::uint32_t threads = 0;
  std::int32_t messageThread = kRenderThread;
  // Set in 'caller' mode: asks the application's thread for one pump turn without waiting.
  std::function<void()> requestPump;
  std::optional<DeviceSettings> device;
  std::function<void(std::vector<std::uint8_t>)> telemetrySink;
  std::int32_t serviceThreads = 2;
  std::filesystem::path exportHelper;
  std::filesystem::path videoAngleDirectory;
  // Made from videoAngleDirectory by the add-on; without it an mp4 render fails.
  VideoExportFactory videoExportFactory;
  // The video kinds the engine draws itself, listed as "render.video." capabilities.
  std::vector<std::string> videoLayerKinds;
  std::filesystem::path streamingLibrary;
  // Set when the application serves stream requests itself; the add-on holds the other reference.
  std::shared_ptr<streaming::StreamBridge> streamBridge;
  bool reports = false;

  SessionOptions() = default;
  SessionOptions(SessionOptions&&) = default;
  SessionOptions& operator=(SessionOptions&&) = default;
  SessionOptions(const SessionOptions&) = delete;
  SessionOptions& operator=(const SessionOptions&) = delete;
};

}  // namespace tessaro::audio_engine::host
